// The file tree at 10,000 rows: a folder of 10,000 notes is opened and closed by a click on its
// row, and the filter narrows and widens it key by key. Each figure runs from the time stamp of
// the click or key press to the end of the frame that shows the result, in the page. The floor,
// measured alike in the same page and interleaved round by round, is a click whose handler
// changes one line of text: what a frame costs in this web view, with no tree work at all.
//   e2e/run.sh build bench/editor/tree.mjs          (BENCH_ROUNDS=5 by default)
import { test } from '../../e2e/lib/harness.mjs';
import { median, min, ms, openVault, pending, ROUNDS, sleep, typeSlowly } from './stats.mjs';

const NOTES = 10000;
const name = (n) => `note-${String(n).padStart(5, '0')}.md`;
const FILTER = '099';

test(`file tree with ${NOTES.toLocaleString('en')} rows, ${ROUNDS} rounds`, async (t) => {
  const files = Array.from({ length: NOTES }, (_, n) => [`many/${name(n)}`, `# ${n}\n`]);
  files.push(['other/a.md', '# a\n'], ['z.md', '# z\n']);
  await openVault(t, files);
  const folderRow = await t.browser.$('[role="treeitem"][data-path="many"]');
  await folderRow.waitForDisplayed({ timeout: 60000 });
  const firstChild = `[role="treeitem"][data-path="many/${name(0)}"]`;
  const figures = { floor: [], expand: [], collapse: [], filter: [], unfilter: [] };

  const timed = async (kind, selector, act) => {
    await t.browser.execute((kind, selector) => window.__bench.armTree(kind, selector), kind, selector);
    await act();
    const elapsed = await pending(t);
    await sleep(200);
    return elapsed;
  };
  const frameFloor = async () => {
    await t.browser.execute(() => window.__bench.armFrameFloor());
    await (await t.browser.$('.bench-frame-floor')).click();
    const elapsed = await pending(t);
    await sleep(200);
    return elapsed;
  };

  for (let round = 1; round <= ROUNDS; round++) {
    figures.floor.push(await frameFloor());
    figures.expand.push(await timed('present', firstChild, () => folderRow.click()));
    figures.floor.push(await frameFloor());
    figures.collapse.push(await timed('absent', firstChild, () => folderRow.click()));
    figures.floor.push(await frameFloor());

    // The filter: each key narrows the tree ("0" opens all 10,000 notes, then "09", "099"), and
    // each Backspace widens it again until the folder shows closed.
    const field = await t.browser.$('input[type="search"]');
    await field.click();
    for (const key of FILTER) figures.filter.push(await timed('mutated', '[role="tree"]', () => typeSlowly(t, key, 0)));
    for (let n = 0; n < FILTER.length; n++)
      figures.unfilter.push(await timed('mutated', '[role="tree"]', () => typeSlowly(t, '\uE003', 0)));
    await (await t.browser.$('.bench-frame-floor')).click();
    console.log(
      `     round ${round}: expand ${ms(figures.expand.at(-1))}, collapse ${ms(figures.collapse.at(-1))}, ` +
        `filter keys ${figures.filter.slice(-FILTER.length).map(ms).join(' ')}, back ${figures.unfilter.slice(-FILTER.length).map(ms).join(' ')}, ` +
        `frame floor ${ms(figures.floor.at(-1))}`
    );
  }

  const line = (label, values, goal) =>
    console.log(
      `     ${label}: median ${ms(median(values))}, min ${ms(min(values))}, max ${ms(Math.max(...values))}; ` +
        `frame floor median ${ms(median(figures.floor))}; ${goal}`
    );
  line(`tree expand, ${NOTES.toLocaleString('en')} rows`, figures.expand, 'goal ≤ 50 ms');
  line(`tree collapse, ${NOTES.toLocaleString('en')} rows`, figures.collapse, 'no goal set');
  line(`tree filter key, ${NOTES.toLocaleString('en')} rows`, figures.filter, 'no goal set');
  line(`tree filter Backspace, ${NOTES.toLocaleString('en')} rows`, figures.unfilter, 'no goal set');
});

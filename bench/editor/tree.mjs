// The file tree at 10,000 rows: a folder of 10,000 notes is opened and closed by a click on its
// row, and the filter narrows and widens it key by key. Each figure runs from the time stamp of
// the click or key press to the end of the frame that shows the result, in the page. The floor,
// measured alike in the same page and interleaved round by round, is a click whose handler
// changes one line of text: what a frame costs in this web view, with no tree work at all.
// Beside each figure stands the page's own work: from the same time stamp to the end of the
// handlers and the layout they cause, before the frame waits for the display.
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
  const work = { floor: [], expand: [], collapse: [], filter: [], unfilter: [] };

  // The page's work for the next click or key: from its time stamp to the end of the layout that
  // follows its handlers. The listeners on the window run after the page's own (a key's work is
  // done in the field's input event), and the layout forced there is the one the frame needs.
  const armWork = () =>
    t.browser.execute(() => {
      let started = NaN;
      window.__treeWork = NaN;
      const stamp = (event) => (Math.abs(event.timeStamp - performance.now()) < 60000 ? event.timeStamp : performance.now());
      const onStart = (event) => {
        if (Number.isNaN(started)) started = stamp(event);
      };
      const onDone = () => {
        if (Number.isNaN(started) || !Number.isNaN(window.__treeWork)) return;
        void document.body.getBoundingClientRect().height;
        window.__treeWork = performance.now() - started;
        for (const type of ['click', 'keydown']) window.removeEventListener(type, onStart, true);
        for (const type of ['click', 'input']) window.removeEventListener(type, onDone);
      };
      for (const type of ['click', 'keydown']) window.addEventListener(type, onStart, true);
      for (const type of ['click', 'input']) window.addEventListener(type, onDone);
    });
  const workDone = () => t.browser.execute(() => window.__treeWork);

  const timed = async (figure, kind, selector, act) => {
    await t.browser.execute((kind, selector) => window.__bench.armTree(kind, selector), kind, selector);
    await armWork();
    await act();
    figures[figure].push(await pending(t));
    work[figure].push(await workDone());
    await sleep(200);
  };
  const frameFloor = async () => {
    await t.browser.execute(() => window.__bench.armFrameFloor());
    await armWork();
    await (await t.browser.$('.bench-frame-floor')).click();
    figures.floor.push(await pending(t));
    work.floor.push(await workDone());
    await sleep(200);
  };

  const failed = [];
  for (let round = 1; round <= ROUNDS; round++) {
    try {
      await measureRound(round);
    } catch (error) {
      // A failed round is reported; what it measured before failing counts in no figure.
      failed.push(round);
      for (const list of [...Object.values(figures), ...Object.values(work)]) list.length = Math.min(list.length, list.done ?? 0);
      console.log(`     round ${round} failed: ${error?.message ?? error}`);
    }
    for (const list of [...Object.values(figures), ...Object.values(work)]) list.done = list.length;
  }

  async function measureRound(round) {
    await frameFloor();
    await timed('expand', 'present', firstChild, () => folderRow.click());
    await frameFloor();
    await timed('collapse', 'absent', firstChild, () => folderRow.click());
    await frameFloor();

    // The filter: each key narrows the tree ("0" opens all 10,000 notes, then "09", "099"), and
    // each Backspace widens it again until the folder shows closed.
    const field = await t.browser.$('input[type="search"]');
    await field.click();
    for (const key of FILTER) await timed('filter', 'mutated', '[role="tree"]', () => typeSlowly(t, key, 0));
    for (let n = 0; n < FILTER.length; n++) await timed('unfilter', 'mutated', '[role="tree"]', () => typeSlowly(t, '\uE003', 0));
    await (await t.browser.$('.bench-frame-floor')).click();
    console.log(
      `     round ${round}: expand ${ms(figures.expand.at(-1))} (work ${ms(work.expand.at(-1))}), ` +
        `collapse ${ms(figures.collapse.at(-1))} (work ${ms(work.collapse.at(-1))}), ` +
        `filter keys ${figures.filter.slice(-FILTER.length).map(ms).join(' ')}, back ${figures.unfilter.slice(-FILTER.length).map(ms).join(' ')}, ` +
        `frame floor ${ms(figures.floor.at(-1))}`
    );
  }

  // Each line counts the rounds that completed; a timed step that never showed its result (NaN)
  // is left out of the figure and counted as failed.
  const counted = (values) => {
    const done = values.filter(Number.isFinite).length;
    const missing = values.length - done;
    return `${done} of ${values.length} steps from ${ROUNDS - failed.length} of ${ROUNDS} rounds` +
      `${failed.length ? ` (rounds ${failed.join(', ')} failed)` : ''}${missing ? `, ${missing} step(s) timed out` : ''}`;
  };

  const line = (label, figure, goal) =>
    console.log(
      `     ${label}: median ${ms(median(figures[figure]))}, min ${ms(min(figures[figure]))}, ` +
        `max ${ms(Math.max(...figures[figure].filter(Number.isFinite)))} over ${counted(figures[figure])}; ` +
        `frame floor median ${ms(median(figures.floor))}; page work median ${ms(median(work[figure]))} ` +
        `(floor ${ms(median(work.floor))}); ${goal}`
    );
  line(`tree expand, ${NOTES.toLocaleString('en')} rows`, 'expand', 'goal ≤ 50 ms');
  line(`tree collapse, ${NOTES.toLocaleString('en')} rows`, 'collapse', 'no goal set');
  line(`tree filter key, ${NOTES.toLocaleString('en')} rows`, 'filter', 'no goal set');
  line(`tree filter Backspace, ${NOTES.toLocaleString('en')} rows`, 'unfilter', 'no goal set');
});

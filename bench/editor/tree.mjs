// The file tree at 10,000 rows: a folder of 10,000 notes is opened and closed by a click on its
// row, and the filter narrows and widens it key by key. Each figure runs from the time stamp of
// the click or key press to the end of the frame that shows the result, in the page. The floor,
// measured alike in the same page and interleaved round by round, is a click whose handler
// changes one line of text: what a frame costs in this web view, with no tree work at all.
// Beside each figure stands the page's own work: from the same time stamp to the end of the
// handlers and the layout they cause, before the frame waits for the display.
// Scrolling: with the folder open, the tree's scrolling box is scrolled by a fixed step in every
// frame (scrollBy from a requestAnimationFrame callback, as a wheel held down does) and the frames
// are timed with requestAnimationFrame. The reference, interleaved with it in the same round, is
// the same scroll of a plain box laid over the tree at the same place and size, holding as many
// lines of the same text and height with no script: what scrolling that much text costs this
// web view, with no tree work.
//   e2e/run.sh build bench/editor/tree.mjs          (BENCH_ROUNDS=5 by default)
import { test } from '../../e2e/lib/harness.mjs';
import { figure } from '../lib/figures.mjs';
import { median, min, ms, openVault, pending, ratio, ROUNDS, sleep, typeSlowly } from './stats.mjs';

const NOTES = 10000;
const name = (n) => `note-${String(n).padStart(5, '0')}.md`;
const FILTER = '099';
// The scroll: this many frames, each moving the box this many pixels (a few rows, as a wheel).
const SCROLL_FRAMES = 120;
const SCROLL_STEP = 60;

/**
 * In the page: scrolls `selector`'s box by `step` pixels in each of `frames` frames and resolves
 * with the frames' intervals in milliseconds. With `plain`, first lays a box of plain text lines
 * over that box (same place, size, font and line height, as many lines as it scrolls) and scrolls
 * that instead, then removes it.
 */
function scrollFrames(selector, frames, step, plain, done) {
  const target = document.querySelector(selector);
  let box = target;
  if (plain) {
    const rect = target.getBoundingClientRect();
    box = document.createElement('div');
    box.className = 'bench-plain-scroll';
    const style = getComputedStyle(target);
    Object.assign(box.style, {
      position: 'fixed', left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px`,
      overflowY: 'auto', zIndex: '10000', background: style.backgroundColor === 'rgba(0, 0, 0, 0)' ? getComputedStyle(document.body).backgroundColor : style.backgroundColor,
      font: '13px sans-serif', color: getComputedStyle(document.body).color
    });
    const rows = Math.ceil(target.scrollHeight / 26);
    const lines = [];
    for (let n = 0; n < rows; n++) lines.push(`<div style="height:26px;line-height:26px;padding-left:44px">note-${String(n).padStart(5, '0')}.md</div>`);
    box.innerHTML = lines.join('');
    document.body.appendChild(box);
  }
  box.scrollTop = 0;
  const times = [];
  const frame = (now) => {
    times.push(now);
    if (times.length > frames) {
      if (plain) box.remove();
      target.scrollTop = 0;
      done(times.slice(1).map((time, n) => time - times[n]));
      return;
    }
    box.scrollBy(0, step);
    requestAnimationFrame(frame);
  };
  // Two frames first, so that the plain box's first layout and paint are not in its figure.
  requestAnimationFrame(() => requestAnimationFrame(frame));
}
const meanOf = (values) => values.reduce((sum, value) => sum + value, 0) / values.length;

test(`file tree with ${NOTES.toLocaleString('en')} rows, ${ROUNDS} rounds`, async (t) => {
  const files = Array.from({ length: NOTES }, (_, n) => [`many/${name(n)}`, `# ${n}\n`]);
  files.push(['other/a.md', '# a\n'], ['z.md', '# z\n']);
  await openVault(t, files);
  const folderRow = await t.browser.$('[role="treeitem"][data-path="many"]');
  await folderRow.waitForDisplayed({ timeout: 60000 });
  const firstChild = `[role="treeitem"][data-path="many/${name(0)}"]`;
  const figures = { floor: [], expand: [], collapse: [], filter: [], unfilter: [], scroll: [], plainScroll: [] };
  const slowest = { scroll: [], plainScroll: [] };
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
      for (const list of [...Object.values(figures), ...Object.values(work), ...Object.values(slowest)]) list.length = Math.min(list.length, list.done ?? 0);
      console.log(`     round ${round} failed: ${error?.message ?? error}`);
    }
    for (const list of [...Object.values(figures), ...Object.values(work), ...Object.values(slowest)]) list.done = list.length;
  }

  async function measureRound(round) {
    await frameFloor();
    await timed('expand', 'present', firstChild, () => folderRow.click());
    await sleep(500);
    // The open tree and the plain box, in turn (which goes first alternates round by round).
    for (const plain of round % 2 ? [false, true] : [true, false]) {
      const intervals = await t.browser.executeAsync(scrollFrames, '.tree-scroll', SCROLL_FRAMES, SCROLL_STEP, plain);
      const figure = plain ? 'plainScroll' : 'scroll';
      figures[figure].push(meanOf(intervals));
      slowest[figure].push(Math.max(...intervals));
      await sleep(300);
    }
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
        `frame floor ${ms(figures.floor.at(-1))}; scroll: a frame every ${figures.scroll.at(-1).toFixed(1)} ms ` +
        `(slowest ${ms(slowest.scroll.at(-1))}), plain box ${figures.plainScroll.at(-1).toFixed(1)} ms (slowest ${ms(slowest.plainScroll.at(-1))})`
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
  figure(`tree expand, ${NOTES.toLocaleString('en')} rows ÷ its 50 ms goal`,
    figures.expand.map((project) => ({ project, reference: 50 })), { goal: 1, reference: 'goal' });
  line(`tree collapse, ${NOTES.toLocaleString('en')} rows`, 'collapse', 'no goal set');
  line(`tree filter key, ${NOTES.toLocaleString('en')} rows`, 'filter', 'no goal set');
  line(`tree filter Backspace, ${NOTES.toLocaleString('en')} rows`, 'unfilter', 'no goal set');
  // The scroll, round by round: the tree's mean frame interval over the plain box's.
  const ratios = figures.scroll.map((value, n) => value / figures.plainScroll[n]);
  const scrollMiddle = median(ratios);
  console.log(
    `     tree scroll frames, ${NOTES.toLocaleString('en')} rows open (${SCROLL_STEP} px a frame for ${SCROLL_FRAMES} frames): ` +
      `a frame every ${median(figures.scroll).toFixed(1)} ms (median of rounds; slowest frame median ${ms(median(slowest.scroll))}) ` +
      `against the plain box's ${median(figures.plainScroll).toFixed(1)} ms (slowest ${ms(median(slowest.plainScroll))}); ` +
      `ratio min ${ratio(min(ratios))} median ${ratio(scrollMiddle)} over ${counted(figures.scroll)}; ` +
      `goal ≤ 1.20× ${scrollMiddle <= 1.2 ? 'met' : 'MISSED'}`
  );
  figure(`tree scroll frames, ${NOTES.toLocaleString('en')} rows open: frame interval ÷ the plain box's`,
    figures.scroll.map((project, n) => ({ project, reference: figures.plainScroll[n] })), { goal: 1.2, reference: 'plain box' });
});

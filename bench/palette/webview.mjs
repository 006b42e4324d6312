// The palette's keystroke in the program's web view, 10,000 notes: the palette is opened on the
// vault's notes and "meeting notes" is typed a key at a time as real key input. Each key is timed
// in the page from its key event's time stamp to the end of the first frame that shows the
// palette's list changed (the frame is laid out and painted before the probe's message runs).
// The reference, in the same page and interleaved round by round (which goes first alternates),
// is a plain box of the palette's size with a text field: each key there replaces a plain list of
// as many rows as the palette's list shows with rows of the same texts, made beforehand. It is
// what showing a key's rows costs this web view with no ranking and no framework.
// Every key of every round is printed; the figure is the worst key (and the 95th percentile) of
// the palette against the worst of the plain list over the completed rounds. The palette's
// budget: its ranking (16 ms) above the plain list's key, that is one frame plus 16 ms.
//   e2e/run.sh build bench/palette/webview.mjs          (BENCH_ROUNDS=5 by default)
import { test } from '../../e2e/lib/harness.mjs';
import { notePaths } from './vault.mjs';
import { figure } from '../lib/figures.mjs';
import { median, ms, openVault, pending, percentile, ROUNDS, Rounds, sleep, typeSlowly } from '../editor/stats.mjs';

const NOTES = 10000;
const TYPED = 'meeting notes';
const BUDGET_MS = 16;

/** The same vault as the ranking benchmark's, each note a heading. */
function makeNotes() {
  return notePaths(NOTES).map((relativePath, index) => [relativePath, `# ${index}\n`]);
}

/**
 * In the page: lays a plain box over the palette's place with a text field and a list; each input
 * event replaces the list with `rows` rows of `texts` (a name with its first letter marked and a
 * folder), taken in turn so that every key draws different rows.
 */
function installPlainList(rect, rows, texts) {
  document.querySelector('.bench-plain-palette')?.remove();
  const box = document.createElement('div');
  box.className = 'bench-plain-palette';
  Object.assign(box.style, {
    position: 'fixed', left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px`,
    overflow: 'auto', zIndex: '10000', background: getComputedStyle(document.body).backgroundColor,
    color: getComputedStyle(document.body).color, font: '13px sans-serif'
  });
  const field = document.createElement('input');
  field.className = 'bench-plain-input';
  Object.assign(field.style, { width: '100%', height: '46px', boxSizing: 'border-box' });
  const list = document.createElement('div');
  list.className = 'bench-plain-list';
  box.append(field, list);
  document.body.appendChild(box);
  const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;');
  const html = texts.map(([name, folder]) =>
    `<div style="display:flex;gap:10px;padding:7px 10px;height:32px;box-sizing:border-box"><span><mark>${escape(name[0])}</mark>${escape(name.slice(1))}</span><span style="opacity:.6">${escape(folder)}</span></div>`);
  let next = 0;
  field.addEventListener('input', () => {
    const chunk = [];
    for (let n = 0; n < rows; n++) chunk.push(html[(next + n) % html.length]);
    next += rows;
    list.innerHTML = chunk.join('');
  });
}

test(`palette keystrokes in the web view, ${NOTES.toLocaleString('en')} notes, ${ROUNDS} rounds`, async (t) => {
  const files = makeNotes();
  await openVault(t, files);
  const texts = files.map(([relative]) => [relative.slice(relative.lastIndexOf('/') + 1), relative.slice(0, relative.lastIndexOf('/') + 1)]);
  const keys = [...TYPED];
  const timedKeys = keys.filter((key) => key !== ' ');
  const palette = [];
  const plain = [];
  const paletteWork = [];
  const plainWork = [];
  const paletteRank = [];
  const drawn = [];
  const rounds = new Rounds();

  const openPalette = async () => {
    await t.browser.keys(['Control', 'k']);
    const field = await t.browser.$('.palette-input');
    await field.waitForDisplayed({ timeout: 20000 });
    await typeSlowly(t, '@', 0);
    await t.browser.waitUntil(async () => (await t.browser.$$('.palette-row')).length > 0, { timeout: 30000 });
    // Past the opening's preparation of the names and any work left over from the open.
    await sleep(800);
    await t.browser.execute(() => window.__bench.quiet());
  };

  // The page's work for the next key: from its time stamp to the end of the input event's
  // handlers (the palette ranks and redraws in them) and the layout they leave, which the frame
  // would do anyway. The listener on the window runs after the page's own.
  const armWork = () =>
    t.browser.execute(() => {
      let started = NaN;
      window.__keyWork = NaN;
      window.__keyFrameStart = NaN;
      performance.clearMeasures('quivet:palette-rank');
      const stamp = (event) => (Math.abs(event.timeStamp - performance.now()) < 60000 ? event.timeStamp : performance.now());
      const onKey = (event) => {
        if (Number.isNaN(started)) started = stamp(event);
      };
      const onInput = () => {
        if (Number.isNaN(started) || !Number.isNaN(window.__keyWork)) return;
        void document.body.getBoundingClientRect().height;
        window.__keyWork = performance.now() - started;
        // When the next frame begins: what lies between the work and the frame's start is other
        // work of the page (timers, the collector) or waiting for the display.
        requestAnimationFrame(() => (window.__keyFrameStart = performance.now() - started));
        window.removeEventListener('keydown', onKey, true);
        window.removeEventListener('input', onInput);
      };
      window.addEventListener('keydown', onKey, true);
      window.addEventListener('input', onInput);
    });

  // A space leaves the ranking as it is (the next word starts with the next key), so it is typed
  // but not timed: no frame shows anything new for it.
  const typeTimed = async (listSelector) => {
    const times = [];
    const work = [];
    const rank = [];
    const frameStart = [];
    for (const key of keys) {
      if (key === ' ') {
        await typeSlowly(t, key, 0);
        await t.browser.execute(() => window.__bench.quiet(3000));
        continue;
      }
      await t.browser.execute((selector) => window.__bench.armTree('mutated', selector), listSelector);
      await armWork();
      await typeSlowly(t, key, 0);
      times.push(await pending(t));
      work.push(await t.browser.execute(() => window.__keyWork));
      frameStart.push(await t.browser.execute(() => window.__keyFrameStart));
      // The palette measures its ranking of each key (the plain list ranks nothing).
      rank.push(await t.browser.execute(() => performance.getEntriesByName('quivet:palette-rank').at(-1)?.duration ?? 0));
      await t.browser.execute(() => window.__bench.quiet(3000));
    }
    return { times, work, rank, frameStart };
  };

  const runPalette = async () => {
    await openPalette();
    const typed = await typeTimed('.palette-list');
    drawn.push(await t.browser.execute(() => document.querySelectorAll('.palette-row').length));
    await t.browser.keys(['Escape']);
    await t.browser.$('.palette-input').waitForExist({ reverse: true, timeout: 10000 });
    return typed;
  };

  const runPlain = async () => {
    // The palette's list box: its place, and how many of its rows show at once.
    await openPalette();
    const { rect, rows } = await t.browser.execute(() => {
      const panel = document.querySelector('.palette').getBoundingClientRect();
      const row = document.querySelector('.palette-row').getBoundingClientRect();
      return { rect: { left: panel.left, top: panel.top, width: panel.width, height: 480 }, rows: Math.ceil(480 / row.height) + 1 };
    });
    await t.browser.keys(['Escape']);
    await t.browser.$('.palette-input').waitForExist({ reverse: true, timeout: 10000 });
    await t.browser.execute(installPlainList, rect, rows, texts);
    await (await t.browser.$('.bench-plain-input')).click();
    await t.browser.execute(() => window.__bench.quiet());
    const typed = await typeTimed('.bench-plain-list');
    await t.browser.execute(() => document.querySelector('.bench-plain-palette')?.remove());
    return { ...typed, rows };
  };

  for (let round = 1; round <= ROUNDS; round++) {
    try {
      await rounds.run(round, async () => {
        let ours;
        let reference;
        if (round % 2) {
          ours = await runPalette();
          reference = await runPlain();
        } else {
          reference = await runPlain();
          ours = await runPalette();
        }
        palette.push(ours.times);
        plain.push(reference.times);
        paletteWork.push(ours.work);
        plainWork.push(reference.work);
        paletteRank.push(ours.rank);
        const line = ({ times, work, rank, frameStart }) =>
          timedKeys
            .map((key, n) => `${key} ${Math.round(times[n])} (${Math.round(work[n])}, frame at ${Math.round(frameStart[n])}${rank[n] ? `, rank ${Math.round(rank[n])}` : ''})`)
            .join(', ');
        console.log(`     round ${round}: palette (${drawn.at(-1)} rows in the list at the end): ${line(ours)}`);
        console.log(`     round ${round}: plain list (${reference.rows} rows a key): ${line(reference)}`);
      });
    } catch {
      // Reported by Rounds; the next round starts from a closed palette.
      await t.browser.execute(() => document.querySelector('.bench-plain-palette')?.remove()).catch(() => {});
      await t.browser.keys(['Escape']).catch(() => {});
    }
  }

  const all = (list) => list.flat();
  const worst = (list) => Math.max(...all(list).filter(Number.isFinite));
  const paletteWorst = worst(palette);
  const plainWorst = worst(plain);
  const firstKeys = (list) => list.map((times) => times[0]);
  console.log(`     ${rounds.describe()}; each key: key to painted frame (the page's own work: handlers and layout; when the next frame began; the palette's ranking)`);
  console.log(
    `     palette key to painted frame: worst ${ms(paletteWorst)}, p95 ${ms(percentile(all(palette), 95))}, median ${ms(median(all(palette)))}, ` +
      `first key median ${ms(median(firstKeys(palette)))}; plain list: worst ${ms(plainWorst)}, p95 ${ms(percentile(all(plain), 95))}, ` +
      `median ${ms(median(all(plain)))}, first key median ${ms(median(firstKeys(plain)))}`
  );
  console.log(
    `     page work per key: palette worst ${ms(worst(paletteWork))}, p95 ${ms(percentile(all(paletteWork), 95))}, median ${ms(median(all(paletteWork)))}; ` +
      `plain list worst ${ms(worst(plainWork))}, p95 ${ms(percentile(all(plainWork), 95))}, median ${ms(median(all(plainWork)))}`
  );
  console.log(`     palette ranking per key: worst ${ms(worst(paletteRank))}, p95 ${ms(percentile(all(paletteRank), 95))}, median ${ms(median(all(paletteRank)))}`);
  // Each key less its own ranking: what showing the ranked rows costs, beside the plain list's key.
  const beyondRank = palette.map((times, round) => times.map((time, n) => time - paletteRank[round][n]));
  console.log(
    `     palette key less its ranking: worst ${ms(worst(beyondRank))}, p95 ${ms(percentile(all(beyondRank), 95))}, ` +
      `median ${ms(median(all(beyondRank)))}; per round worst ${beyondRank.map((times, n) => `${ms(Math.max(...times))} (plain ${ms(Math.max(...plain[n]))})`).join(', ')}`
  );
  // Per round: the palette's worst key above the plain list's worst key of the same round.
  const excess = palette.map((times, n) => Math.max(...times) - Math.max(...plain[n]));
  const middle = median(excess);
  console.log(
    `     palette web view worst key above the plain list's, ${NOTES.toLocaleString('en')} notes: ` +
      `per round ${excess.map((value) => ms(value)).join(', ')}; median ${ms(middle)} (worst ${ms(paletteWorst)} vs ${ms(plainWorst)}) ` +
      `over ${rounds.describe()}; goal ≤ ${BUDGET_MS} ms ${middle <= BUDGET_MS ? 'met' : 'MISSED'}`
  );
  figure(`palette web view worst key above the plain list's, ${NOTES.toLocaleString('en')} notes, ÷ one frame`,
    excess.map((project) => ({ project, reference: BUDGET_MS })), { goal: 1, reference: 'a frame' });
});

// The first note opened after a start, beside a warm open in the same program. Each round starts
// the program afresh on a vault it reopens at start (a vault of NOTES notes, the last opened one
// in config.json) and, as soon as the first screen is up, opens a note the way a user would, each
// round the next of three ways: clicking it in the file tree, clicking it in the launch screen's
// recent files, or finding it in the palette (Ctrl+K, "@first") and clicking its row. That is the
// first note (cold: the editor's code has not run yet unless the page
// loaded it ahead). Then, once the page has been quiet for three seconds, it opens another note
// of the same size and shape the same way (warm: the reference), from the launch screen shown
// again once the first note's tab is closed: in the tree, from the recent files, or from the
// palette. A way's own cost (the palette's closing fade, the launch screen giving way to the
// note's area built anew) is then in both. Both are timed in the page, from the click's time stamp to the end of the frame
// that shows an editable rich view with the note's first paragraph, and the figure is cold ÷ warm
// per round.
//
//   e2e/run.sh build bench/startup/firstnote.mjs     (BENCH_ROUNDS=6, BENCH_FIRST_NOTE_KB=20, NOTES=4000,
//                                                      BENCH_FIRST_NOTE_WAYS=tree,palette, BENCH_FIRST_NOTE_FRAMES=1)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from '../../e2e/lib/harness.mjs';
import { installProbe } from '../editor/probe.mjs';
import { generateNote, START_TEXT } from '../editor/notes.mjs';
import { figure } from '../lib/figures.mjs';

const NOTE_BYTES = Math.max(1, Number(process.env.BENCH_FIRST_NOTE_KB) || 20) * 1024;
const NOTES = Math.max(0, Number(process.env.NOTES ?? 4000) || 0);
const WARM_TEXT = 'Begin there';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ms = (value) => (Number.isFinite(value) ? `${Math.round(value)} ms` : 'n/a');
const results = [];
const failures = [];

function makeVault(folder) {
  const note = generateNote(NOTE_BYTES).markdown;
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'first.md'), note);
  fs.writeFileSync(path.join(folder, 'second.md'), note.replace(START_TEXT, WARM_TEXT));
  for (let n = 0; n < NOTES; n += 1) {
    const sub = path.join(folder, `area-${Math.floor(n / 1000)}`, `topic-${Math.floor(n / 100) % 10}`);
    if (n % 100 === 0) fs.mkdirSync(sub, { recursive: true });
    fs.writeFileSync(path.join(sub, `note-${n}.md`), `# Note ${n}\n\nSome text of note ${n}.\n`);
  }
}

function writeConfig(t, vault) {
  fs.mkdirSync(t.configDir, { recursive: true });
  fs.writeFileSync(path.join(t.configDir, 'config.json'), JSON.stringify({
    version: 1,
    vaults: [{ id: 'bench', name: 'Bench vault', path: vault, mode: 'edit', color: '#A78BFA' }],
    lastOpenedFile: { vaultId: 'bench', relativePath: 'first.md' },
    settings: { autoSaveDelayMs: 1500, theme: 'system' },
    vaultStates: {}
  }, null, 2));
}

/** Clicks `selector` once it is displayed, with the open armed in the page; the open's time. */
async function timedOpen(t, selector, startText) {
  const target = await t.browser.$(selector);
  await target.waitForDisplayed({ timeout: 20000 });
  await t.browser.execute(installProbe);
  // Every mark of the page is kept as it is made, from the start: arming the open clears the
  // marks, and those made between the read before the click and the click itself (the warm-up's
  // steps, among them) would be lost.
  await t.browser.execute((watchFrames) => {
    if (window.__firstNoteMarks) return;
    const kept = [];
    window.__firstNoteMarks = kept;
    new PerformanceObserver((list) => {
      for (const mark of list.getEntries()) if (mark.name.startsWith('quivet:')) kept.push({ name: mark.name, at: mark.startTime });
    }).observe({ type: 'mark', buffered: true });
    // When the page gets to handle a click (its time stamp is when it was made): a click that
    // waits for the page's work shows here, one that waits for the program's answers after it.
    document.addEventListener('click', () => performance.mark('quivet:bench:click-handled'), true);
    // With BENCH_FIRST_NOTE_FRAMES=1, the page's frames (its first 400 from here): when each
    // frame's callbacks ran and when a task posted from them did, the frame's style, layout,
    // painting and the tasks queued before it in between. Off by default: it runs in the timed
    // opens.
    window.__firstNoteFrames = [];
    const frame = () => {
      const at = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        window.__firstNoteFrames.push({ at, took: performance.now() - at });
        if (window.__firstNoteFrames.length < 400) requestAnimationFrame(frame);
      };
      channel.port2.postMessage(null);
    };
    if (watchFrames) requestAnimationFrame(frame);
    // The pointer's events before the click, each with its time stamp and when the page got to it:
    // a click held up by the page shows which of them waited, and for how long.
    window.__firstNoteInput = [];
    for (const type of ['pointermove', 'pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click']) {
      document.addEventListener(type, (event) => {
        if (window.__firstNoteInput.length < 40) window.__firstNoteInput.push({ type, stamp: event.timeStamp, handled: performance.now() });
      }, true);
    }
  }, process.env.BENCH_FIRST_NOTE_FRAMES === '1');
  await t.browser.execute((start) => window.__bench.armOpen('rich', start), startText);
  await target.click();
  const open = await t.browser.executeAsync((done) => window.__bench.pending.then(done));
  // When the click came, and the editor's marks before it (the warm-up's run, when it has run),
  // from the first screen's mark: the page's work after its first screen (the editor's warm-up
  // among it) may or may not have run by then.
  const { click, origin, firstScreen, kept, input, frames } = await t.browser.execute(() => ({
    click: window.__bench.lastClick,
    origin: performance.timeOrigin,
    firstScreen: window.__firstNoteMarks.find((mark) => mark.name === 'quivet:first-screen')?.at ?? NaN,
    kept: window.__firstNoteMarks,
    input: window.__firstNoteInput.splice(0),
    frames: window.__firstNoteFrames.splice(0)
  }));
  const before = kept
    .filter((mark) => /^quivet:editor[-:]/.test(mark.name) && mark.at < click)
    .map((mark) => ({ name: mark.name, at: mark.at - firstScreen }));
  // The warm-up's marks made once the click was on its way, from the click's time stamp: a step
  // that ran then held the click up.
  const warmAfter = kept
    .filter((mark) => mark.name.startsWith('quivet:editor-warm:') && mark.at >= click)
    .map((mark) => ({ name: mark.name, at: mark.at - click }));
  // Each input event as type@stamp+wait, from the click's time stamp.
  const events = input.map((e) => `${e.type}@${Math.round(e.stamp - click)}+${Math.round(e.handled - e.stamp)}`).join(' ');
  // The frames that took longer than 8 ms in the second before the click, from its time stamp.
  const framesNear = frames.filter((f) => f.at > click - 1000 && f.at < click + 100 && f.took > 8).map((f) => `${Math.round(f.at - click)}+${Math.round(f.took)}`).join(' ');
  return { ...open, after: click - firstScreen, clickedAt: origin + click, before, warmAfter, events, framesNear };
}

const TREE_ROW = (file) => `[role="treeitem"][data-path="${file}"]`;
const RECENT_ROW = (file) => `//section[@data-section="files"]//button[contains(@class, "row")][.//span[contains(@class, "row-name") and text()="${file}"]]`;
const PALETTE_ROW = (file) => `.palette-row[data-path="${file}"]`;
// BENCH_FIRST_NOTE_WAYS (comma separated, say "tree") keeps only those ways, for a closer look at one.
const ALL_WAYS = ['tree', 'recent files', 'palette'];
const chosen = (process.env.BENCH_FIRST_NOTE_WAYS ?? '').split(',').map((way) => way.trim()).filter((way) => ALL_WAYS.includes(way));
const WAYS = chosen.length > 0 ? chosen : ALL_WAYS;
// Every way as often as the others: the rounds asked for, rounded up to a whole number of turns.
const ROUNDS = Math.ceil(Math.max(1, Number(process.env.BENCH_ROUNDS) || 6) / WAYS.length) * WAYS.length;
const ROW = { tree: TREE_ROW, 'recent files': RECENT_ROW, palette: PALETTE_ROW };

/** Opens the palette on the vault's notes and types a note's name, a key at a time. */
async function findInPalette(t, name) {
  await t.browser.keys(['Control', 'k']);
  await t.browser.$('.palette-input').waitForDisplayed({ timeout: 20000 });
  for (const key of `@${name}`) await t.browser.keys(key);
}

/**
 * What comes before a way's click: the launch screen shown, as it is before the first note (the
 * open note's tab closed, so that the warm open builds the note's area anew as the first did),
 * and for the palette the palette opened on the note.
 */
async function prepare(t, way, file) {
  if (await t.browser.$('.tab-list .close').isExisting()) {
    await t.browser.$('.tab-list .close').click();
    await t.browser.$(RECENT_ROW(file)).waitForDisplayed({ timeout: 20000 });
    await sleep(1000);
    await t.browser.executeAsync((done) => window.__bench.quiet().then(done));
  }
  if (way === 'palette') {
    await t.browser.$('[data-section="files"] button.row, [role="treeitem"]').waitForDisplayed({ timeout: 20000 });
    await findInPalette(t, file.replace(/\.md$/, ''));
  }
}

for (let round = 1; round <= ROUNDS; round++) {
  const way = WAYS[(round - 1) % WAYS.length];
  test(`first note after a start (${way}) beside a warm open, round ${round}`, async (t) => {
    try {
      const vault = path.join(t.dir, 'Bench vault');
      makeVault(vault);
      writeConfig(t, vault);
      // A launch before the timed one puts the interface in English and the note in the
      // recent files; the timed launch is a new program on the same folders.
      await t.launch();
      await t.browser.execute(() => {
        localStorage.setItem('quivet.ui.locale.v1', 'en');
        localStorage.setItem('quivet.files.recent.v1', JSON.stringify(
          ['first.md', 'second.md'].map((relativePath) => ({ vaultId: 'bench', relativePath }))));
        localStorage.setItem('quivet.empty-state.collapsed.files', '0');
      });
      // The web view writes its local storage to disk a moment later.
      await sleep(1500);
      await t.endSession();
      await t.waitForExit(10000);

      await t.launch();
      await t.browser.setTimeout({ script: 300000 });
      await prepare(t, way, 'first.md');
      const cold = await timedOpen(t, ROW[way]('first.md'), START_TEXT);
      await sleep(3000);
      await t.browser.executeAsync((done) => window.__bench.quiet().then(done));
      await prepare(t, way, 'second.md');
      const warm = await timedOpen(t, ROW[way]('second.md'), WARM_TEXT);
      results.push({ round, way, cold: cold.total, warm: warm.total });
      const marks = (open) => open.marks.map((m) => `${m.name.replace('quivet:', '')}@${Math.round(m.at)}`).join(' ');
      console.log(`     round ${round} (${way}): first note ${ms(cold.total)} (clicked ${ms(cold.after)} after the first screen), ` +
        `warm open ${ms(warm.total)}; ` +
        `load ${os.loadavg()[0].toFixed(1)}\n       before the first note (from the first screen; the warm-up's run): ` +
        `${marks({ marks: cold.before }) || 'none'}\n       the warm-up's marks after the click (from the click at ${(cold.clickedAt / 1000).toFixed(3)} s, wall clock): ${marks({ marks: cold.warmAfter }) || 'none'}` +
        `\n       first note marks: ${marks(cold)}\n       warm open marks: ${marks(warm)}` +
        `\n       input before the first note's open (from its click, +time until the page handled it): ${cold.events || 'none'}` +
        `\n       input before the warm open: ${warm.events || 'none'}` +
        (process.env.BENCH_FIRST_NOTE_FRAMES === '1'
          ? `\n       frames over 8 ms near the first note's click (from the click, +until a task posted in them ran): ${cold.framesNear || 'none'}` +
            `\n       frames over 8 ms near the warm click: ${warm.framesNear || 'none'}`
          : '') +
        `\n       the warm-up's marks from the first note's click: ${cold.before.map((m) => `${m.name.replace('quivet:', '')}@${Math.round(m.at - cold.after)}`).join(' ')}`);
    } catch (error) {
      failures.push({ round, way, error: error.message });
      console.log(`     round ${round} (${way}) FAILED: ${error.message}`);
      throw error;
    } finally {
      if (round === ROUNDS) report();
    }
  }, { launch: false });
}

function report() {
  const done = results.filter((r) => Number.isFinite(r.cold) && Number.isFinite(r.warm));
  console.log(`     first note: ${done.length} of ${ROUNDS} rounds completed` +
    `${failures.length ? `; failed: ${failures.map((f) => `round ${f.round} (${f.way})`).join(', ')}` : ''}`);
  figure(`startup: first note after a start ÷ a warm open the same way (${NOTE_BYTES / 1024} KB note, ${NOTES}-note vault, ${WAYS === ALL_WAYS ? 'tree, recent files and palette' : WAYS.join(', ')})`,
    done.map((r) => ({ project: r.cold, reference: r.warm })), { goal: 1.2, reference: 'warm open the same way' });
  for (const way of WAYS) {
    const some = done.filter((r) => r.way === way);
    if (some.length) figure(`startup: first note by the ${way} ÷ a warm open by the ${way}`, some.map((r) => ({ project: r.cold, reference: r.warm })),
      { goal: 1.2, reference: 'warm open' });
  }
}

// The first note opened after a start, beside a warm open the same way in the same program: the
// first-note figure of every way a user gets to a note, each clicked as soon as its row shows and
// again 5 s later.
//
// Ways (each round starts the program afresh, after a launch that put the two notes in the recent
// files and the interface in English):
//  - "launch screen": no vault open at start (none was open when the program last ended); the note
//    is clicked in the launch screen's recent files;
//  - "recent files", "tree", "palette": the vault of NOTES notes reopened at start; the note is
//    clicked in the recent files, in the file tree, or found in the palette (Ctrl+K, "@first") and
//    its row clicked.
// Timings: "at once" clicks as soon as the row shows (the palette opened as soon as the page takes
// keys); "after 5 s" clicks 5 s after the first screen.
// That is the first note (cold: the editor's code has not run yet unless the page loaded it
// ahead). Then, once the page has been quiet for three seconds, another note of the same size and
// shape is opened the same way (warm: the reference), from the launch screen shown again once the
// first note's tab is closed. A way's own cost (the palette's closing fade, the launch screen giving
// way to the note's area built anew) is in both. Both are timed in the page, from the click's time
// stamp to the end of the frame that shows an editable rich view with the note's first paragraph;
// the figure is cold ÷ warm per round.
//
//   bench/lib/display.sh 1280x800 node e2e/lib/runner.mjs BUILD/quivet bench/startup/firstnote.mjs
//   BENCH_ROUNDS=5 (per way and timing), BENCH_FIRST_NOTE_KB=20, NOTES=4000,
//   BENCH_FIRST_NOTE_WAYS="launch screen,tree", BENCH_FIRST_NOTE_TIMINGS="at once", BENCH_FIRST_NOTE_FRAMES=1
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from '../../e2e/lib/harness.mjs';
import { installProbe } from '../editor/probe.mjs';
import { generateNote, START_TEXT } from '../editor/notes.mjs';
import { figure } from '../lib/figures.mjs';
import { processTree, untilEnded } from '../lib/processes.mjs';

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

/**
 * The vaults registered; with `reopen`, the first note of the first as the last one opened, so
 * that vault reopens at start.
 */
function writeConfig(t, vaults, reopen) {
  fs.mkdirSync(t.configDir, { recursive: true });
  fs.writeFileSync(path.join(t.configDir, 'config.json'), JSON.stringify({
    version: 1,
    vaults: vaults.map(({ id, folder }) => ({ id, name: path.basename(folder), path: folder, mode: 'edit', color: '#A78BFA' })),
    lastOpenedFile: reopen ? { vaultId: 'bench', relativePath: 'first.md' } : null,
    settings: { autoSaveDelayMs: 1500, theme: 'system' },
    vaultStates: {}
  }, null, 2));
}

/**
 * Puts the probe and the diagnostics' watchers in the page (once), and keeps every mark of the
 * page as it is made, from the start: arming an open clears the marks, and those made between the
 * read before the click and the click itself (the warm-up's steps, among them) would be lost.
 */
async function instrument(t) {
  await t.browser.execute(installProbe);
  await t.browser.execute((watchFrames) => {
    if (window.__firstNoteMarks) return;
    const kept = [];
    window.__firstNoteMarks = kept;
    new PerformanceObserver((list) => {
      for (const mark of list.getEntries()) if (mark.name.startsWith('quivet:')) kept.push({ name: mark.name, at: mark.startTime });
    }).observe({ type: 'mark', buffered: true });
    // With BENCH_FIRST_NOTE_FRAMES=1, the page's frames (its first 400 from here): when each
    // frame's callbacks ran and when a task posted from them did. Off by default: it runs in the
    // timed opens.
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
}

/** Milliseconds from the page's first screen to now (NaN before it). */
function sinceFirstScreen(t) {
  return t.browser.execute(() => {
    // The kept marks: arming an open clears the page's own.
    const mark = window.__firstNoteMarks?.find((m) => m.name === 'quivet:first-screen');
    return mark ? performance.now() - mark.at : NaN;
  });
}

/** Waits until the first screen is up and `ms` have passed since it. */
async function untilAfterFirstScreen(t, ms) {
  for (const deadline = Date.now() + 120000; Date.now() < deadline; ) {
    const since = await sinceFirstScreen(t);
    if (since >= ms) return;
    await sleep(Number.isFinite(since) ? Math.max(20, ms - since) : 50);
  }
  throw new Error('no first screen within 120 s');
}

/**
 * Arms the open, waits for `selector` to show and clicks it at once (or, with `delayMs`, once that
 * long has passed since the first screen); the open's time and what the page did around it.
 */
async function timedOpen(t, selector, startText, { delayMs = 0 } = {}) {
  await instrument(t);
  await t.browser.execute((start) => window.__bench.armOpen('rich', start), startText);
  const target = await t.browser.$(selector);
  await target.waitForDisplayed({ timeout: 60000, interval: 20 });
  if (delayMs > 0) await untilAfterFirstScreen(t, delayMs);
  await target.click();
  const open = await t.browser.executeAsync((done) => window.__bench.pending.then(done));
  // When the click came, and the editor's marks before it (the warm-up's run, when it has run),
  // from the first screen's mark.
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
  const events = input.map((e) => `${e.type}@${Math.round(e.stamp - click)}+${Math.round(e.handled - e.stamp)}`).join(' ');
  const framesNear = frames.filter((f) => f.at > click - 1000 && f.at < click + 100 && f.took > 8).map((f) => `${Math.round(f.at - click)}+${Math.round(f.took)}`).join(' ');
  return { ...open, after: click - firstScreen, clickedAt: origin + click, before, warmAfter, events, framesNear };
}

const TREE_ROW = (file) => `[role="treeitem"][data-path="${file}"]`;
const RECENT_ROW = (file) => `//section[@data-section="files"]//button[contains(@class, "row")][.//span[contains(@class, "row-name") and text()="${file}"]]`;
const PALETTE_ROW = (file) => `.palette-row[data-path="${file}"]`;
// From the launch screen, the first note opens its vault too. The warm note is then in a second
// vault of the same size, not yet open, so that its open opens a vault as well: in the vault
// already open it would skip the vault's opening, work the first note did.
const WAYS = {
  'launch screen': { row: RECENT_ROW, reopen: false, warmVault: 'bench-2' },
  'recent files': { row: RECENT_ROW, reopen: true, warmVault: 'bench' },
  tree: { row: TREE_ROW, reopen: true, warmVault: 'bench' },
  palette: { row: PALETTE_ROW, reopen: true, warmVault: 'bench' }
};
const TIMINGS = { 'at once': 0, 'after 5 s': 5000 };
// BENCH_FIRST_NOTE_WAYS and BENCH_FIRST_NOTE_TIMINGS (comma separated) keep only those, for a
// closer look at one.
const pick = (variable, all) => {
  const chosen = (process.env[variable] ?? '').split(',').map((name) => name.trim()).filter((name) => name in all);
  return chosen.length > 0 ? chosen : Object.keys(all);
};
const WAY_NAMES = pick('BENCH_FIRST_NOTE_WAYS', WAYS);
const TIMING_NAMES = pick('BENCH_FIRST_NOTE_TIMINGS', TIMINGS);
const ROUNDS = Math.max(1, Number(process.env.BENCH_ROUNDS) || 5);
const CASES = WAY_NAMES.flatMap((way) => TIMING_NAMES.map((timing) => ({ way, timing })));

/** Opens the palette on the vault's notes and types a note's name, a key at a time. */
async function findInPalette(t, name) {
  await t.browser.keys(['Control', 'k']);
  await t.browser.$('.palette-input').waitForDisplayed({ timeout: 20000, interval: 20 });
  for (const key of `@${name}`) await t.browser.keys(key);
}

/**
 * What comes before the warm open's click: the launch screen shown again, as it is before the
 * first note (the open note's tab closed, so that the warm open builds the note's area anew as
 * the first did), and the page quiet.
 */
async function showLaunchScreenAgain(t, file) {
  await t.browser.$('.tab-list .close').click();
  await t.browser.$(RECENT_ROW(file)).waitForDisplayed({ timeout: 20000 });
  await sleep(1000);
  await t.browser.executeAsync((done) => window.__bench.quiet().then(done));
}

/** The timed first open by `way`: for the palette, opened and typed into as soon as it can be. */
async function firstOpen(t, way, delayMs) {
  if (way !== 'palette') return timedOpen(t, WAYS[way].row('first.md'), START_TEXT, { delayMs });
  await instrument(t);
  await untilAfterFirstScreen(t, delayMs);
  await findInPalette(t, 'first');
  return timedOpen(t, PALETTE_ROW('first.md'), START_TEXT);
}

async function warmOpen(t, way) {
  await showLaunchScreenAgain(t, 'second.md');
  if (way === 'palette') await findInPalette(t, 'second');
  return timedOpen(t, WAYS[way].row('second.md'), WARM_TEXT);
}

const total = ROUNDS * CASES.length;
let ran = 0;
for (let round = 1; round <= ROUNDS; round++) {
  for (const { way, timing } of CASES) {
    test(`first note after a start (${way}, ${timing}) beside a warm open, round ${round}`, async (t) => {
      try {
        const vaults = [...new Set(['bench', WAYS[way].warmVault])].map((id) => ({
          id, folder: path.join(t.dir, id === 'bench' ? 'Bench vault' : 'Bench vault 2')
        }));
        for (const { folder } of vaults) makeVault(folder);
        writeConfig(t, vaults, WAYS[way].reopen);
        // A launch before the timed one puts the interface in English and the notes in the
        // recent files; the timed launch is a new program on the same folders.
        await t.launch();
        await t.browser.execute((warmVault) => {
          localStorage.setItem('quivet.ui.locale.v1', 'en');
          localStorage.setItem('quivet.files.recent.v1', JSON.stringify([
            { vaultId: 'bench', relativePath: 'first.md' },
            { vaultId: warmVault, relativePath: 'second.md' }
          ]));
          localStorage.setItem('quivet.empty-state.collapsed.files', '0');
        }, WAYS[way].warmVault);
        // The web view writes its local storage to disk a moment later.
        await sleep(1500);
        // The timed launch waits for this one's web and network processes to leave: started
        // while they were still leaving, its start and a note clicked at once paid for their
        // teardown, which the warm open, seconds later, never did.
        const helpers = processTree(t.pid()).slice(1);
        await t.endSession();
        await t.waitForExit(10000);
        await untilEnded(helpers);

        await t.launch();
        await t.browser.setTimeout({ script: 300000 });
        const cold = await firstOpen(t, way, TIMINGS[timing]);
        await sleep(3000);
        await t.browser.executeAsync((done) => window.__bench.quiet().then(done));
        const warm = await warmOpen(t, way);
        results.push({ round, way, timing, cold: cold.total, warm: warm.total, after: cold.after });
        const marks = (list) => list.map((m) => `${m.name.replace('quivet:', '')}@${Math.round(m.at)}`).join(' ');
        console.log(`     round ${round} (${way}, ${timing}): first note ${ms(cold.total)} (clicked ${ms(cold.after)} after the first screen), ` +
          `warm open ${ms(warm.total)}; load ${os.loadavg()[0].toFixed(1)}` +
          `\n       before the first note (from the first screen; the warm-up's run): ${marks(cold.before) || 'none'}` +
          `\n       the warm-up's marks after the click (from the click): ${marks(cold.warmAfter) || 'none'}` +
          `\n       first note marks: ${marks(cold.marks)}\n       warm open marks: ${marks(warm.marks)}` +
          `\n       input before the first note's open (from its click, +time until the page handled it): ${cold.events || 'none'}` +
          (process.env.BENCH_FIRST_NOTE_FRAMES === '1'
            ? `\n       frames over 8 ms near the first note's click (from the click, +until a task posted in them ran): ${cold.framesNear || 'none'}` +
              `\n       frames over 8 ms near the warm click: ${warm.framesNear || 'none'}`
            : ''));
      } catch (error) {
        results.push({ round, way, timing, cold: NaN, warm: NaN, after: NaN });
        failures.push({ round, way, timing, error: error.message });
        console.log(`     round ${round} (${way}, ${timing}) FAILED: ${error.message.split('\n')[0]}`);
        throw error;
      } finally {
        ran += 1;
        if (ran === total) report();
      }
    }, { launch: false });
  }
}

function report() {
  console.log(`     first note: ${results.filter((r) => Number.isFinite(r.cold / r.warm)).length} of ${total} rounds completed` +
    `${failures.length ? `; failed: ${failures.map((f) => `round ${f.round} (${f.way}, ${f.timing})`).join(', ')}` : ''}`);
  const pairs = (list) => list.map((r) => ({ project: r.cold, reference: r.warm }));
  for (const { way, timing } of CASES) {
    const some = results.filter((r) => r.way === way && r.timing === timing);
    const clicked = some.map((r) => r.after).filter(Number.isFinite).sort((a, b) => a - b);
    figure(`startup: first note by the ${way}, clicked ${timing} (${clicked.length ? `${ms(clicked[0])}–${ms(clicked.at(-1))}` : 'never'} after the first screen) ÷ a warm open the same way`,
      pairs(some), { goal: 1.2, reference: 'warm open' });
  }
  figure(`startup: first note, every way (${NOTE_BYTES / 1024} KB note, ${NOTES}-note vault) ÷ a warm open the same way`,
    pairs(results), { goal: 1.2, reference: 'warm open the same way' });
}

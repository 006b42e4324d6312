// The first click after a large vault opens: a fresh program per round registers a vault with a
// folder of 10,000 notes, selects it with a click on its row and, as soon as the vault's tree
// shows, clicks the folder open; later in the same round, once the page has been quiet for three
// seconds, the same click again (the reference). Both are timed in the page from the click's
// time stamp to the end of the frame that shows the folder's first note. Beside them the run
// prints, for the two seconds after the vault's row was clicked, the longest task of the page
// (a gap in a chain of zero-delay timers) and the longest wait between two frames, so that a slow
// click can be told apart: page work blocks both, a frame that takes long to render only the second.
// It also prints, from the vault's click, the marks of the editor's warm-up (which starts when a
// vault opens) and when the folder was clicked, so that a click that met the warm-up shows.
// The machine's load is printed with them: a freshly started web view renders its first frames
// slowly when the cores are busy, which no page task shows. A round that fails is reported and
// counts in no figure; the summary says how many rounds it holds.
//   e2e/run.sh build bench/editor/vaultopen.mjs     (BENCH_ROUNDS=5 by default)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from '../../e2e/lib/harness.mjs';
import { installProbe } from './probe.mjs';
import { figure, roundsText } from '../lib/figures.mjs';
import { median, min, ms, pending, ratio, ROUNDS, sleep } from './stats.mjs';

const NOTES = 10000;
const name = (n) => `note-${String(n).padStart(5, '0')}.md`;
const FOLDER = '[role="treeitem"][data-path="many"]';
const FIRST_CHILD = `[role="treeitem"][data-path="many/${name(0)}"]`;
const results = [];

/** Records, from now on, the longest gap between zero-delay timers and between frames. */
function watchGaps() {
  const gaps = { task: 0, frame: 0, stop: false, vaultClick: NaN, folderClick: NaN };
  window.__gaps = gaps;
  let lastTick = performance.now();
  const tick = () => {
    const now = performance.now();
    gaps.task = Math.max(gaps.task, now - lastTick);
    lastTick = now;
    if (!gaps.stop) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  let lastFrame = performance.now();
  const frame = (now) => {
    gaps.frame = Math.max(gaps.frame, now - lastFrame);
    lastFrame = now;
    if (!gaps.stop) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

const folderClick = async (t) => {
  await t.browser.execute((selector) => window.__bench.armTree('present', selector), FIRST_CHILD);
  await (await t.browser.$(FOLDER)).click();
  return pending(t);
};

for (let round = 1; round <= ROUNDS; round++) {
  test(`first click after a ${NOTES.toLocaleString('en')}-note vault opens, round ${round}`, async (t) => {
    try {
      await measureRound(t, round);
    } catch (error) {
      // A failed round is reported and counts in no figure; the summary still comes.
      results.push({ fresh: NaN, quiet: NaN, task: NaN, frame: NaN, load: os.loadavg()[0] });
      console.log(`     round ${round} failed: ${error?.message ?? error}`);
    }
    if (round === ROUNDS) summarise();
  });
}

async function measureRound(t, round) {
  const folder = path.join(t.home, 'Vault');
  fs.mkdirSync(path.join(folder, 'many'), { recursive: true });
  fs.mkdirSync(path.join(folder, 'other'), { recursive: true });
  for (let n = 0; n < NOTES; n++) fs.writeFileSync(path.join(folder, 'many', name(n)), `# ${n}\n`);
  fs.writeFileSync(path.join(folder, 'other', 'a.md'), '# a\n');
  fs.writeFileSync(path.join(folder, 'z.md'), '# z\n');
  await t.resolves('vault_add', { name: 'Vault', path: folder, mode: 'edit', color: '#A78BFA' });
  await t.browser.execute(() => localStorage.setItem('quivet.ui.locale.v1', 'en'));
  await t.browser.refresh();
  const vaultRow = await t.browser.$('button.select*=Vault');
  await vaultRow.waitForDisplayed({ timeout: 20000 });
  await t.browser.setTimeout({ script: 300000 });
  await t.browser.execute(installProbe);
  // The page has started in full before the vault is opened.
  await t.browser.executeAsync((done) => window.__bench.quiet().then(done));
  await sleep(3000);

  await t.browser.execute(watchGaps);
  await t.browser.execute(() => {
    document.addEventListener('click', (event) => {
      const gaps = window.__gaps;
      if (Number.isNaN(gaps.vaultClick)) gaps.vaultClick = event.timeStamp;
      else if (Number.isNaN(gaps.folderClick)) gaps.folderClick = event.timeStamp - gaps.vaultClick;
    }, true);
  });
  await vaultRow.click();
  await t.browser.executeAsync((selector, done) => {
    const poll = () => (document.querySelector(selector) ? done() : requestAnimationFrame(poll));
    poll();
  }, FOLDER);
  const fresh = await folderClick(t);
  await sleep(2000);
  const gaps = await t.browser.execute(() => {
    window.__gaps.stop = true;
    return { task: window.__gaps.task, frame: window.__gaps.frame, folderClick: window.__gaps.folderClick };
  });
  await (await t.browser.$(FOLDER)).click();
  await sleep(3000);
  await t.browser.executeAsync((done) => window.__bench.quiet().then(done));
  // The editor's warm-up (started when the vault opened), from the vault's click: where its
  // steps fell beside the first click, and whether it was over before the quiet one.
  const warmUp = await t.browser.execute(() => {
    const from = window.__gaps.vaultClick;
    return performance
      .getEntriesByType('mark')
      .filter((mark) => mark.name.startsWith('quivet:editor-warm:'))
      .map((mark) => `${mark.name.replace('quivet:editor-warm:', '')}@${Math.round(mark.startTime - from)}`)
      .join(' ');
  });
  const quiet = await folderClick(t);
  results.push({ fresh, quiet, ...gaps, load: os.loadavg()[0] });
  console.log(
    `     round ${round}: right after the tree shows ${ms(fresh)}, quiet ${ms(quiet)}; ` +
      `after opening: longest page task ${ms(gaps.task)}, longest wait between frames ${ms(gaps.frame)}\n` +
      `       editor warm-up, from the vault's click: ${warmUp || 'none'}; the folder clicked at ${ms(gaps.folderClick)}`
  );
}

function summarise() {
  const each = (pick) => results.map(pick);
  // A click that never showed its note (NaN) fails its round: it counts in no figure.
  const ratios = each((r) => r.fresh / r.quiet);
  const done = results.filter((r) => Number.isFinite(r.fresh / r.quiet));
  const middle = median(ratios);
  console.log(
    `     first folder click after a ${NOTES.toLocaleString('en')}-note vault opens: min ${ratio(min(ratios))} ` +
      `median ${ratio(middle)} over ${roundsText(ratios)} (medians ${ms(median(done.map((r) => r.fresh)))} vs ` +
      `${ms(median(done.map((r) => r.quiet)))}); goal ≤ 1.50× ${middle <= 1.5 ? 'met' : 'MISSED'}`
  );
  figure(`first folder click after a ${NOTES.toLocaleString('en')}-note vault opens ÷ the same click once quiet`,
    results.map((r) => ({ project: r.fresh, reference: r.quiet })), { goal: 1.5, reference: 'quiet' });
  console.log(
    `     after opening, medians: longest page task ${ms(median(each((r) => r.task)))}, ` +
      `longest wait between frames ${ms(median(each((r) => r.frame)))}; machine load ${median(each((r) => r.load)).toFixed(1)} ` +
      `(one-minute average over ${os.cpus().length} cores)`
  );
}

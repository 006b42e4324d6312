// In-document find in a 1 MB note: a query typed key by key into the find field, each key timed
// from its keydown time stamp to the end of the frame that shows its marks, in the rich view and
// in the source view. The reference, in the same page and the same round, is the same search done
// the plain way over the note's text (lower-case it, indexOf in a loop, show the count) for keys
// typed into a bare input: the web view's own cost of a key, a frame and one pass over 1 MB.
// Project and reference alternate in order from round to round.
//   e2e/run.sh build bench/editor/find.mjs          (BENCH_ROUNDS=5 by default)
import { test } from '../../e2e/lib/harness.mjs';
import { generateNote, START_TEXT } from './notes.mjs';
import { figure } from '../lib/figures.mjs';
import { clickVisible, median, min, ms, openVault, pending, percentile, ratio, Rounds, ROUNDS, typeSlowly } from './stats.mjs';

const NOTE_BYTES = 1024 * 1024;
// Its first letter matches tens of thousands of times; each further key narrows the matches.
const QUERY = 'italic';

/** In-page helpers of this benchmark; handed to `browser.execute` whole. */
function installFindProbe() {
  if (window.__find) return;
  const probe = {};
  window.__find = probe;
  const stamp = (event) => (Math.abs(event.timeStamp - performance.now()) < 60000 ? event.timeStamp : performance.now());
  const PAINTED = 'quivet:find:painted';
  const SEARCHED = 'quivet:find:searched';

  /**
   * Times every key typed into `input` from its keydown to the end of the frame in which
   * `shown(keyTime)` first holds. The wait starts after the page's own handlers and the effects
   * they queued, so a frame that paints the result is never missed. Beside each time it keeps
   * the steps: key → input event, → searched (`searchedAt(keyTime)`), → painted (the frame
   * that shows it starts), → the end of that frame.
   */
  probe.arm = (input, shown, searchedAt, paintedAt) => {
    probe.times = [];
    probe.steps = [];
    let keyTime = NaN;
    const onKeydown = (event) => {
      if (event.target === input) keyTime = stamp(event);
    };
    let inputAt = NaN;
    // Before the page's own handlers, which may search at once (the reference does).
    const onInputFirst = (event) => {
      if (event.target === input) inputAt = performance.now();
    };
    const onInput = (event) => {
      if (event.target !== input) return;
      const started = keyTime;
      const inputTime = inputAt;
      queueMicrotask(() =>
        queueMicrotask(() => {
          const poll = () => {
            if (!shown(started)) return requestAnimationFrame(poll);
            const channel = new MessageChannel();
            channel.port1.onmessage = () => {
              const end = performance.now();
              probe.times.push(end - started);
              const searched = searchedAt(started);
              const painted = paintedAt(started);
              probe.steps.push([inputTime - started, searched - inputTime, painted - searched, end - painted]);
            };
            channel.port2.postMessage(0);
          };
          requestAnimationFrame(poll);
        })
      );
    };
    window.addEventListener('keydown', onKeydown, true);
    window.addEventListener('input', onInputFirst, true);
    window.addEventListener('input', onInput);
    probe.disarm = () => {
      window.removeEventListener('keydown', onKeydown, true);
      window.removeEventListener('input', onInputFirst, true);
      window.removeEventListener('input', onInput);
    };
  };

  const markAfter = (name, since) => performance.getEntriesByName(name).find((mark) => mark.startTime >= since)?.startTime ?? NaN;

  /** The program's find field, focused, with its keys timed to the engine's painted marks. */
  probe.armProject = () => {
    const input = document.querySelector('.find input');
    input.focus();
    probe.arm(
      input,
      (since) => Number.isFinite(markAfter(PAINTED, since)),
      (since) => markAfter(SEARCHED, since),
      (since) => markAfter(PAINTED, since)
    );
  };

  /** A bare input over the page whose keys run the plain search over `text` and show the count. */
  probe.armReference = (text) => {
    probe.closeReference();
    const host = document.createElement('div');
    host.className = 'bench-find-reference';
    Object.assign(host.style, { position: 'fixed', top: '4px', left: '4px', zIndex: '10000', background: '#fff', padding: '4px' });
    const input = document.createElement('input');
    const counter = document.createElement('span');
    host.append(input, counter);
    document.body.append(host);
    let searched = -Infinity;
    input.addEventListener('input', () => {
      const query = input.value.toLowerCase();
      const haystack = text.toLowerCase();
      let count = 0;
      for (let at = haystack.indexOf(query); query && at !== -1; at = haystack.indexOf(query, at + query.length)) count += 1;
      counter.textContent = String(count);
      searched = performance.now();
    });
    input.focus();
    // Its search runs in the input handler, so its steps after the input event are: the handler,
    // nothing to paint but the count, and the frame.
    probe.arm(
      input,
      (since) => searched >= since,
      (since) => (searched >= since ? searched : NaN),
      (since) => (searched >= since ? searched : NaN)
    );
  };

  probe.closeReference = () => document.querySelectorAll('.bench-find-reference').forEach((element) => element.remove());

  /** Resolves once `count` keys have been timed (NaN for any not shown within a minute). */
  probe.done = (count) =>
    new Promise((resolve) => {
      const deadline = performance.now() + 60000;
      const wait = () => {
        if (probe.times.length >= count || performance.now() > deadline) {
          probe.disarm();
          const times = probe.times.slice();
          while (times.length < count) times.push(NaN);
          return resolve({ times, steps: probe.steps.slice() });
        }
        setTimeout(wait, 50);
      };
      wait();
    });
}

const quiet = (t) => t.browser.executeAsync((done) => window.__bench.quiet().then(done));

/**
 * Opens find with Ctrl+F as a user does (the engine then reads the note ahead of the first key),
 * types the query into the find field, then clears it with Escape. Returns the key times, their
 * steps and how long the page took to settle after Ctrl+F.
 */
async function measureProject(t) {
  await quiet(t);
  await t.browser.keys(['Control', 'f']);
  const ready = await quiet(t);
  await t.browser.execute(() => window.__find.armProject());
  await typeSlowly(t, QUERY);
  const measured = await t.browser.executeAsync((count, done) => window.__find.done(count).then(done), QUERY.length);
  await t.browser.keys('Escape');
  return { ...measured, ready };
}

async function measureReference(t, text) {
  await quiet(t);
  await t.browser.execute((text) => window.__find.armReference(text), text);
  await typeSlowly(t, QUERY);
  const measured = await t.browser.executeAsync((count, done) => window.__find.done(count).then(done), QUERY.length);
  await t.browser.execute(() => window.__find.closeReference());
  return measured;
}

const results = [];
const rounds = new Rounds();
const note = generateNote(NOTE_BYTES);
// One frame at 60 Hz: the goal is a p95 at most this much above the reference's.
const FRAME_MS = 1000 / 60;

for (let round = 1; round <= ROUNDS; round++) {
  test(`1 MB note, round ${round}`, (t) => rounds.run(round, async () => {
    await openVault(t, [['note.md', note.markdown]]);
    await t.browser.execute(installFindProbe);
    const row = await t.browser.$('[role="treeitem"][data-path="note.md"]');
    await row.waitForDisplayed({ timeout: 20000 });
    await t.browser.execute((start) => window.__bench.armOpen('rich', start), START_TEXT);
    await row.click();
    await pending(t);

    const referenceFirst = round % 2 === 1;
    const pair = async () => {
      const out = {};
      for (const which of referenceFirst ? ['reference', 'project'] : ['project', 'reference']) {
        out[which] = which === 'reference' ? await measureReference(t, note.markdown) : await measureProject(t);
      }
      return out;
    };
    const rich = await pair();
    await t.browser.execute((start) => window.__bench.armOpen('source', start), START_TEXT);
    await clickVisible(t, 'button[aria-label="Markdown source mode"]');
    await pending(t);
    const source = await pair();

    results.push({ rich, source });
    const keys = (times) => times.map((time) => Math.round(time)).join(' ');
    for (const [view, pairOf] of [['rich', rich], ['source', source]]) {
      console.log(`     ${view} view keys (ms): ${keys(pairOf.project.times)} · reference ${keys(pairOf.reference.times)} · Ctrl+F → quiet ${ms(pairOf.project.ready)}`);
    }
 }));
}

/** Medians of the steps of the keys chosen, as "a + b + c + d". */
function steps(list) {
  if (list.length === 0) return 'n/a';
  // A build without the mark `quivet:find:searched` leaves the middle steps unknown.
  const value = (step) => median(list.map((entry) => entry[step]));
  return [0, 1, 2, 3].map((step) => (Number.isFinite(value(step)) ? Math.round(value(step)) : 'n/a')).join(' + ');
}

test(
  'summary',
  async () => {
    const line = (text) => console.log(`     ${text}`);
    line(
      `${rounds.describe()}; query "${QUERY}" typed into a ${Math.round(note.markdown.length / 1024)} KB note; ratios and differences are project against the reference of the same round`
    );
    for (const view of ['rich', 'source']) {
      const rounds = results.map((result) => result[view]);
      if (rounds.length === 0) continue;
      const all = (which) => rounds.flatMap((r) => r[which].times);
      const first = (which) => rounds.map((r) => r[which].times[0]);
      const p95 = (which) => rounds.map((r) => percentile(r[which].times, 95));
      const ratios = rounds.map((r) => percentile(r.project.times, 95) / percentile(r.reference.times, 95));
      const over = rounds.map((r) => percentile(r.project.times, 95) - percentile(r.reference.times, 95));
      const met = median(over) <= FRAME_MS;
      line(
        `${view} view, key → frame showing the marks: p50 ${ms(median(all('project')))}, p95 ${ms(median(p95('project')))}, ` +
          `first key (most matches) ${ms(median(first('project')))}; reference p50 ${ms(median(all('reference')))}, p95 ${ms(median(p95('reference')))}, ` +
          `first key ${ms(median(first('reference')))}; p95 ratio min ${ratio(min(ratios))} median ${ratio(median(ratios))}; ` +
          `p95 above the reference: min ${ms(min(over))} median ${ms(median(over))}; goal: within one frame (${FRAME_MS.toFixed(1)} ms) of the reference: ${met ? 'met' : 'not met'}`
      );
      figure(`find in the ${view} view: key → marks p95 above the reference's ÷ one frame`,
        over.map((project) => ({ project, reference: FRAME_MS })), { goal: 1, reference: 'a frame' });
      line(
        `  ${view} view, steps in ms (key → input event + → searched + → painted + → end of frame), medians: ` +
          `first key ${steps(rounds.map((r) => r.project.steps[0]).filter(Boolean))}, all keys ${steps(rounds.flatMap((r) => r.project.steps))}; ` +
          `reference first key ${steps(rounds.map((r) => r.reference.steps[0]).filter(Boolean))}, all keys ${steps(rounds.flatMap((r) => r.reference.steps))}`
      );
      line(`  ${view} view, Ctrl+F → page quiet again (the engine reads the note ahead of the first key): median ${ms(median(rounds.map((r) => r.project.ready)))}`);
    }
  },
  { launch: false }
);

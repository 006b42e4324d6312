// Whole-note moves in the rich view beside the web view's own cost of laying out the note: for a
// 1 MB note, each round opens it in a fresh program, lays out the same blocks as plain HTML in a
// bare contenteditable element (the floor), then times Ctrl+End, Ctrl+Home, Ctrl+A, a click on the
// outline's last heading and a find whose only match is at the end, each from a rich view that
// holds only the note's first screens (the view is shown afresh through the source view).
//   e2e/run.sh build bench/editor/moves.mjs          (BENCH_ROUNDS=5 by default; BENCH_MOVES="Ctrl+A,outline jump"
//   times only those moves, in their usual order; BENCH_DEBUG=1 prints each move's marks and slow frames)
import { test } from '../../e2e/lib/harness.mjs';
import { generateNote } from './notes.mjs';
import { figure } from '../lib/figures.mjs';
import { clickVisible, median, min, ms, openVault, pending, ratio, Rounds, ROUNDS, sleep } from './stats.mjs';

const BYTES = 1024 * 1024;
const LAST_HEADING = 'The end';
const MOVES = ['Ctrl+End', 'Ctrl+Home', 'Ctrl+A', 'outline jump', 'find'];
const GOAL = 1.5;

const results = [];
const rounds = new Rounds();
const quiet = (t) => t.browser.executeAsync((done) => window.__bench.quiet().then(done));

/**
 * Arms, in the page, the wait for one move: from the time stamp of the next key press or click
 * to the end of the first frame that shows its target ("end": the caret in the last block, and
 * that block in view; "start": the same for the first block; "all": the selection over the
 * first and the last block).
 */
function armMove(t, target, anyKey = false) {
  return t.browser.execute((target, anyKey, debug) => {
    const bench = window.__bench;
    performance.clearMarks('quivet:editor:complete');
    const stamp = (event) => (Math.abs(event.timeStamp - performance.now()) < 60000 ? event.timeStamp : performance.now());
    let started = NaN;
    const onEvent = (event) => {
      if (event.type === 'keydown' && !event.ctrlKey && !anyKey) return;
      started = stamp(event);
      bench.moveStarted = started;
    };
    if (debug) {
      // Each frame's start, for the slow frames BENCH_DEBUG prints.
      bench.frames = [];
      // Where the page's own work goes: the editor's transactions, its plugins and its view's
      // update, and (BENCH_DEBUG=layout) the style and layout a slow transaction leaves for its
      // frame, forced and timed right after it.
      const log = (bench.moveLog = { dispatches: [], parts: {}, gaps: [] });
      const view = bench.richEditable()?.editor?.view;
      const timed = (name, fn, self) =>
        function (...args) {
          const started = performance.now();
          try {
            return fn.apply(this ?? self, args);
          } finally {
            const part = bench.moveLog?.parts;
            if (part) part[name] = (part[name] ?? 0) + performance.now() - started;
          }
        };
      if (view && !view.__benchWrapped) {
        view.__benchWrapped = true;
        const dispatch = view.dispatch.bind(view);
        view.dispatch = (tr) => {
          const started = performance.now();
          dispatch(tr);
          const took = performance.now() - started;
          if (took < 20 || !bench.moveLog) return;
          const entry = [Math.round(started - bench.moveStarted), Math.round(took), tr.docChanged ? `doc+${tr.steps.length}` : 'sel'];
          if (debug === 'layout') {
            const before = performance.now();
            void document.documentElement.offsetHeight;
            entry.push(`layout ${Math.round(performance.now() - before)}`);
          }
          bench.moveLog.dispatches.push(entry.join(' '));
        };
        const wrapPlugins = () => {
          for (const field of view.state.config.fields) if (!field.__w) { field.apply = timed('apply:' + field.name, field.apply); field.__w = 1; }
          for (const plugin of view.state.plugins) {
            if (plugin.spec.appendTransaction && !plugin.spec.__w) { plugin.spec.appendTransaction = timed('append:' + plugin.key, plugin.spec.appendTransaction, plugin.spec); plugin.spec.__w = 1; }
            if (plugin.props.decorations && !plugin.props.__w) { plugin.props.decorations = timed('deco:' + plugin.key, plugin.props.decorations, plugin); plugin.props.__w = 1; }
            if (plugin.props.nodeViews && !plugin.props.__wn) plugin.props.__wn = 1;
          }
          for (const [i, pv] of view.pluginViews.entries()) if (pv.update && !pv.__w) { pv.update = timed('pview:' + i, pv.update, pv); pv.__w = 1; }
        };
        const updateState = view.updateState.bind(view);
        view.updateState = (state) => {
          const started = performance.now();
          updateState(state);
          const part = bench.moveLog?.parts;
          if (part) part.updateState = (part.updateState ?? 0) + performance.now() - started;
          wrapPlugins();
        };
        wrapPlugins();
      }
      let last = performance.now();
      const tick = () => {
        const now = performance.now();
        if (now - last > 30 && Number.isFinite(bench.moveStarted)) log.gaps.push(`${Math.round(last - bench.moveStarted)}+${Math.round(now - last)}`);
        last = now;
        if (bench.moveLog === log && log.gaps.length < 200) setTimeout(tick, 0);
      };
      setTimeout(tick, 0);
      const frameLoop = (now) => {
        bench.frames.push(now);
        if (bench.frames.length < 2000) requestAnimationFrame(frameLoop);
      };
      requestAnimationFrame(frameLoop);
    }
    document.addEventListener('keydown', onEvent, true);
    document.addEventListener('click', onEvent, true);
    const blocks = () => {
      const group = bench.richEditable()?.querySelector('.bn-block-group');
      return group ? [...group.children].filter((child) => child.matches('[data-node-type="blockOuter"], .bn-block-outer')) : [];
    };
    const inView = (element) => {
      const box = element.getBoundingClientRect();
      const area = element.closest('.canvas-scroll').getBoundingClientRect();
      return box.bottom > area.top && box.top < area.bottom;
    };
    const holdsCaret = (element) => {
      const selection = window.getSelection();
      return !!selection.anchorNode && element.contains(selection.anchorNode);
    };
    const checks = {
      end: () => {
        const last = blocks().at(-1);
        return !!last && last.textContent.includes('The end') && holdsCaret(last) && inView(last);
      },
      heading: () => {
        const last = blocks().at(-1);
        return !!last && last.textContent.includes('The end') && inView(last) && last.getBoundingClientRect().top >= last.closest('.canvas-scroll').getBoundingClientRect().top - 1;
      },
      start: () => {
        const first = blocks()[0];
        return !!first && holdsCaret(first) && inView(first);
      },
      all: () => {
        const all = blocks();
        const selection = window.getSelection();
        // The whole note is in (its last block may be an empty box far from the view).
        const complete = performance.getEntriesByName('quivet:editor:complete').length > 0;
        return complete && all.length > 1 && selection.containsNode(all[0], true) && selection.containsNode(all.at(-1), true);
      }
    };
    bench.pending = bench.afterFrame(() => !Number.isNaN(started) && checks[target](), 240000).then((shown) => {
      document.removeEventListener('keydown', onEvent, true);
      document.removeEventListener('click', onEvent, true);
      return shown - started;
    });
  }, target, anyKey, process.env.BENCH_DEBUG ?? '');
}

/** Shows a fresh rich view (through the source view), holding the note's first screens only. */
async function freshRichView(t) {
  await clickVisible(t, 'button[aria-label="Markdown source mode"]');
  await (await t.browser.$('textarea.source')).waitForDisplayed({ timeout: 20000 });
  await clickVisible(t, 'button[aria-label="Rendered mode"]');
  await t.browser.waitUntil(() => t.browser.execute(() => window.__bench.holdsText(window.__bench.richEditable(), 'Start here')), {
    timeout: 60000
  });
  await t.browser.execute(() => window.__bench.placeCaret('rich', 'Start here'));
  await quiet(t);
}

const ctrl = (t, key) => t.browser.action('key').down('\uE009').down(key).up(key).up('\uE009').perform();

async function move(t, name) {
  if (name === 'Ctrl+End') {
    await armMove(t, 'end');
    await ctrl(t, '\uE010');
  } else if (name === 'Ctrl+Home') {
    // From the end of the whole note, which Ctrl+End has just put in.
    await armMove(t, 'start');
    await ctrl(t, '\uE011');
  } else if (name === 'Ctrl+A') {
    await armMove(t, 'all');
    await ctrl(t, 'a');
  } else if (name === 'outline jump') {
    // The outline holds thousands of rows: the last heading's is found in the page and marked.
    await t.browser.waitUntil(
      () =>
        t.browser.execute((text) => {
          const rows = [...document.querySelectorAll('aside.outline button.row')];
          const row = rows.reverse().find((each) => each.textContent.trim() === text);
          row?.setAttribute('data-bench-row', 'last');
          return !!row;
        }, LAST_HEADING),
      { timeout: 20000, timeoutMsg: 'the outline shows no last heading' }
    );
    const row = await t.browser.$('[data-bench-row="last"]');
    await row.scrollIntoView();
    await armMove(t, 'heading');
    await row.click();
  } else {
    await ctrl(t, 'f');
    const field = await t.browser.$('.find input');
    await field.waitForDisplayed({ timeout: 10000 });
    await field.setValue(`${LAST_HEADING}x`);
    await quiet(t);
    // Backspace leaves the query whose only match is at the end of the note, which find moves to
    // at once, adding the note down to it in tasks.
    await armMove(t, 'heading', true);
    await t.browser.action('key').down('\uE003').up('\uE003').perform();
  }
  const time = await pending(t);
  if (process.env.BENCH_DEBUG) {
    // The page's marks made during the move and its frames over 250 ms (start+length), from the
    // move's event on: where a slow move's time went.
    const trace = await t.browser.execute(() => {
      const bench = window.__bench;
      const start = bench.moveStarted;
      const at = (time) => Math.round(time - start);
      const marks = performance.getEntriesByType('mark').filter((mark) => mark.startTime >= start).map((mark) => `${mark.name}@${at(mark.startTime)}`);
      const frames = (bench.frames ?? []).filter((frame) => frame >= start);
      const log = bench.moveLog;
      bench.moveLog = null;
      const parts = Object.entries(log?.parts ?? {}).filter(([, v]) => v > 5).map(([k, v]) => `${k} ${Math.round(v)}`).join(', ');
      const elements = bench.richEditable()?.getElementsByTagName('*').length ?? 0;
      const slow = [];
      for (let i = 1; i < frames.length; i++) if (frames[i] - frames[i - 1] > 250) slow.push(`${at(frames[i - 1])}+${Math.round(frames[i] - frames[i - 1])}`);
      bench.frames = [];
      return (
        `marks ${marks.join(' ') || 'none'}; frames over 250 ms ${slow.join(' ') || 'none'}\n` +
        `       transactions over 20 ms ${log?.dispatches.join(', ') || 'none'}; tasks over 30 ms ${log?.gaps.join(' ') || 'none'}\n` +
        `       parts ${parts || 'none'}; elements in the editor ${elements}`
      );
    });
    console.log(`     ${name}: ${Math.round(time)} ms; ${trace}`);
  }
  if (name === 'find') await t.browser.action('key').down('\uE00C').up('\uE00C').perform();
  return time;
}

for (let round = 1; round <= ROUNDS; round++) {
  test(`1 MB note, round ${round}`, (t) => rounds.run(round, async () => {
    const note = generateNote(BYTES);
    await openVault(t, [['note.md', note.markdown]]);
    const row = await t.browser.$('[role="treeitem"][data-path="note.md"]');
    await row.waitForDisplayed({ timeout: 20000 });
    await quiet(t);
    await t.browser.execute(() => window.__bench.armOpen('rich', 'Start here'));
    await row.click();
    await pending(t);
    await clickVisible(t, 'header.chrome button[aria-label="Show document outline"]');
    await quiet(t);
    const result = { floor: [], moves: {} };
    // The floor before and after the moves, alternating with them round by round.
    const floor = async () => {
      await quiet(t);
      result.floor.push(await t.browser.executeAsync((html, done) => window.__bench.floorOpen(html).then(done), note.html));
      await t.browser.execute(() => window.__bench.floorClose());
    };
    if (round % 2 === 1) await floor();
    for (const name of MOVES.filter((each) => !process.env.BENCH_MOVES || process.env.BENCH_MOVES.split(',').includes(each))) {
      if (name !== 'Ctrl+Home') await freshRichView(t);
      else await quiet(t);
      try {
        result.moves[name] = await move(t, name);
      } catch (failure) {
        console.log(`     ${name} failed: ${failure.message}`);
        result.moves[name] = NaN;
      }
      await sleep(300);
    }
    if (round % 2 === 0) await floor();
    result.floorMs = median(result.floor);
    results.push(result);
    console.log(`     floor ${ms(result.floorMs)} · ${MOVES.map((name) => `${name} ${ms(result.moves[name])}`).join(' · ')}`);
 }));
}

test(
  'summary',
  async () => {
    const line = (text) => console.log(`     ${text}`);
    line(`${rounds.describe()}; ratios are the move ÷ the floor of the same round (the whole note laid out as plain HTML)`);
    for (const name of MOVES) {
      // A move left out by BENCH_MOVES has no figure.
      if (!results.some((r) => name in r.moves)) continue;
      // A move that failed within a completed round counts in none of its figures.
      const done = results.filter((r) => Number.isFinite(r.moves[name]));
      const failed = results.length - done.length;
      const ratios = done.map((r) => r.moves[name] / r.floorMs);
      // The goal holds for every round, the slowest included.
      const worst = Math.max(...ratios);
      const met = worst <= GOAL ? 'met' : 'MISSED';
      line(
        `whole-note move ${name} 1 MB: median ${ms(median(done.map((r) => r.moves[name])))}, floor ${ms(median(done.map((r) => r.floorMs)))}; ` +
          `ratio min ${ratio(min(ratios))} median ${ratio(median(ratios))} max ${ratio(worst)} over ${done.length} rounds` +
          `${failed > 0 ? ` (failed in ${failed} more, left out)` : ''}; goal ≤ ${GOAL}× the floor in every round ${ratios.length > 0 ? met : 'not measured'}`
      );
      figure(`whole-note move ${name} 1 MB ÷ the whole note laid out as plain HTML`,
        results.map((r) => ({ project: r.moves[name], reference: r.floorMs })), { goal: GOAL, reference: 'floor' });
    }
  },
  { launch: false }
);

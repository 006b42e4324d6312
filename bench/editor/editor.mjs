// The rich view's cost beside the web view's own: for a 100 KB and a 1 MB note, each round opens
// the note from the file tree in a fresh program and, in the same page, lays out the same blocks
// as plain HTML in a bare contenteditable element (the floor), then types into the floor, the rich
// view and the source view, and switches source → rich. Every figure is timed in the page.
//   e2e/run.sh build bench/editor/editor.mjs          (BENCH_ROUNDS=5 by default)
import { test } from '../../e2e/lib/harness.mjs';
import { generateNote, START_TEXT, TYPED } from './notes.mjs';
import { figure } from '../lib/figures.mjs';
import { clickVisible, median, min, ms, openVault, pending, percentile, ratio, Rounds, ROUNDS, sleep, typeSlowly } from './stats.mjs';

// At 1 MB a key can take seconds to show, so fewer keys are typed there.
const SIZES = [
  { label: '100 KB', bytes: 100 * 1024, keys: TYPED.length },
  { label: '1 MB', bytes: 1024 * 1024, keys: 12 }
].filter((size) => !process.env.BENCH_SIZES || process.env.BENCH_SIZES.split(',').includes(size.label.replace(' ', '')));

/** The wait after the floor is taken out of the page, before the rich view is typed into. */
const FLOOR_SETTLE_MS = 4000;

// Which step each boundary ends. A mark `quivet:editor:<step>` ends <step>; the older marks of the
// rich view are read as the steps they end.
const STEP_OF = {
  'quivet:editor:read': 'read',
  'quivet:editor:parse': 'parse',
  'quivet:editor:convert': 'convert',
  'quivet:editor-read-end': 'convert',
  'quivet:editor:mount': 'mount',
  'quivet:editor-created': 'mount',
  'quivet:editor-mounted': 'mount',
  shown: 'layout'
};

/**
 * The open split at its boundaries: each mark made after the click, and the frame that shows the
 * view. Every segment is named after the boundary that ends it.
 */
function segments(result) {
  const seen = new Map();
  const named = (name) => {
    const n = (seen.get(name) ?? 0) + 1;
    seen.set(name, n);
    return n === 1 ? name : `${name}#${n}`;
  };
  const bounds = [
    ...result.marks.map((mark) => ({ name: mark.name, at: mark.at })),
    { name: 'shown', at: result.total }
  ].sort((a, b) => a.at - b.at);
  let previous = 0;
  return bounds.map((bound) => {
    const segment = { name: named(bound.name), base: bound.name, ms: Math.max(0, bound.at - previous) };
    previous = Math.max(previous, bound.at);
    return segment;
  });
}

function steps(result) {
  const out = { read: 0, parse: 0, convert: 0, mount: 0, layout: 0, other: 0 };
  for (const segment of segments(result)) out[STEP_OF[segment.base] ?? 'other'] += segment.ms;
  return out;
}

const results = Object.fromEntries(SIZES.map((size) => [size.label, []]));
const roundsOf = Object.fromEntries(SIZES.map((size) => [size.label, new Rounds()]));
const marksSeen = new Set();

/** Waits until the page has no work left over from the last step. */
const quiet = (t) => t.browser.executeAsync((done) => window.__bench.quiet().then(done));

/** Runs one key-press measurement in `surface` and returns the times of the keys. */
async function measureKeys(t, surface, count) {
  const placed = await t.browser.execute((surface, start) => window.__bench.placeCaret(surface, start), surface, START_TEXT);
  if (!placed) throw new Error(`no place to type in the ${surface}`);
  await quiet(t);
  await t.browser.execute((surface) => window.__bench.armKeys(surface), surface);
  if (process.env.BENCH_DEBUG && surface.startsWith('rich')) await t.browser.execute(() => {
    const log = (window.__keyLog = { gaps: [], dispatches: [], keys: [] });
    const view = document.querySelector('.ProseMirror')?.editor?.view;
    if (view && !view.__wrapped) {
      const orig = view.dispatch.bind(view);
      view.dispatch = (tr) => { const a = performance.now(); orig(tr); window.__keyLog?.dispatches.push([Math.round(a), Math.round(performance.now() - a), tr.docChanged ? 'doc' : 'sel']); };
      view.__wrapped = true;
    }
    document.addEventListener('keydown', (e) => log.keys.push([Math.round(e.timeStamp), e.key]), true);
    log.parts = {};
    const add = (name, ms) => (log.parts[name] = (log.parts[name] ?? 0) + ms);
    const timed = (name, fn, self) => function (...args) { const a = performance.now(); try { return fn.apply(this ?? self, args); } finally { if (window.__keyLog === log) add(name, performance.now() - a); } };
    if (view) {
      for (const field of view.state.config.fields) if (!field.__w) { field.apply = timed('apply:' + field.name, field.apply); field.__w = 1; }
      for (const plugin of view.state.plugins) {
        if (plugin.spec.appendTransaction && !plugin.spec.__w) { plugin.spec.appendTransaction = timed('append:' + plugin.key, plugin.spec.appendTransaction, plugin.spec); plugin.spec.__w = 1; }
        if (plugin.props.decorations && !plugin.props.__w) { plugin.props.decorations = timed('deco:' + plugin.key, plugin.props.decorations, plugin); plugin.props.__w = 1; }
      }
      for (const [i, pv] of view.pluginViews.entries()) if (pv.update && !pv.__w) { pv.update = timed('pview:' + i, pv.update, pv); pv.__w = 1; }
      if (!view.__wu) { view.updateState = timed('updateState', view.updateState, view); view.__wu = 1; }
    }
    let last = performance.now();
    const tick = () => { const now = performance.now(); if (now - last > 30) log.gaps.push([Math.round(last), Math.round(now - last)]); last = now; if (window.__keyLog === log) setTimeout(tick, 0); };
    setTimeout(tick, 0);
    let lastFrame = performance.now();
    const frame = (now) => { if (now - lastFrame > 40) log.gaps.push([Math.round(lastFrame), Math.round(now - lastFrame), 'frame']); lastFrame = now; if (window.__keyLog === log) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
  });
  await typeSlowly(t, TYPED.slice(0, count));
  const times = await t.browser.executeAsync((count, done) => window.__bench.keysDone(count).then(done), count);
  if (process.env.BENCH_DEBUG && surface.startsWith('rich')) {
    const log = await t.browser.execute(() => { const log = window.__keyLog; window.__keyLog = null; return log; });
    console.log(`     [${surface}] keys ${JSON.stringify(times.map(Math.round))}`);
    console.log(`     [${surface}] key stamps ${JSON.stringify(log.keys)}`);
    console.log(`     [${surface}] dispatches ${JSON.stringify(log.dispatches)}`);
    console.log(`     [${surface}] gaps ${JSON.stringify(log.gaps)}`);
    console.log(`     [${surface}] parts ${JSON.stringify(Object.fromEntries(Object.entries(log.parts).filter(([, v]) => v > 5).map(([k, v]) => [k, Math.round(v)])))}`);
  }
  // A key never shown (within 10 s) fails the round rather than leaving a hole in its figures.
  const missing = count - times.filter((time) => Number.isFinite(time)).length;
  if (missing > 0) throw new Error(`${missing} of ${count} keys typed into the ${surface} were not shown in time`);
  return times;
}

/** Turns agent access on or off from its settings page, as a user would, and closes the settings. */
async function setAgentAccess(t, on) {
  await clickVisible(t, 'button[aria-label="Open settings"]');
  await (await t.browser.$('.rail-item*=Agent access')).click();
  const toggle = await t.browser.$('[data-step="activate"] [role="switch"]');
  await toggle.waitForDisplayed({ timeout: 10000 });
  if ((await toggle.getAttribute('aria-checked')) !== String(on)) {
    await toggle.click();
    await t.browser.waitUntil(async () => (await toggle.getAttribute('aria-checked')) === String(on), { timeout: 10000 });
  }
  await (await t.browser.$('[data-settings-page] button.close')).click();
  await (await t.browser.$('[data-settings-page]')).waitForDisplayed({ timeout: 10000, reverse: true });
}

for (const size of SIZES) {
  const note = generateNote(size.bytes);
  for (let round = 1; round <= ROUNDS; round++) {
    test(`${size.label} note, round ${round}`, (t) => roundsOf[size.label].run(round, async () => {
      await openVault(t, [['note.md', note.markdown]]);
      const row = await t.browser.$('[role="treeitem"][data-path="note.md"]');
      await row.waitForDisplayed({ timeout: 20000 });

      // Click to an editable rich view, then the floor in the same page. The click waits for the
      // page to be quiet, as the floor does: what is left of showing the vault is not the open's.
      await quiet(t);
      await t.browser.execute((start) => window.__bench.armOpen('rich', start), START_TEXT);
      await row.click();
      const open = await pending(t);
      await quiet(t);
      const floorOpen = await t.browser.executeAsync((html, done) => window.__bench.floorOpen(html).then(done), note.html);

      // Key presses: the floor and the rich view in alternating order from round to round.
      const keys = {};
      const order = round % 2 === 1 ? ['floor', 'rich'] : ['rich', 'floor'];
      for (const surface of order) {
        if (surface === 'rich') {
          // Taking the floor's 1 MB of HTML out of the page has the web view give its memory back
          // on another thread for a second or two (madvise, whose TLB flushes stop every thread of
          // the process), which is the floor's cost, not the rich view's: it is let end first.
          await t.browser.execute(() => window.__bench.floorClose());
          await sleep(FLOOR_SETTLE_MS);
        }
        else if (round % 2 === 0) await t.browser.executeAsync((html, done) => window.__bench.floorOpen(html).then(done), note.html);
        await quiet(t);
        keys[surface] = await measureKeys(t, surface, size.keys);
      }
      await t.browser.execute(() => window.__bench.floorClose());

      // The rich view again with agent access on, which pushes the live editor state to agents
      // after each pause in typing; the pushes must stay off the typing path.
      await setAgentAccess(t, true);
      await quiet(t);
      keys.richAgent = await measureKeys(t, 'rich', size.keys);
      await setAgentAccess(t, false);

      // The source view: shown from the rich view, typed into, then switched back to rich.
      await t.browser.execute((start) => window.__bench.armOpen('source', start), START_TEXT);
      await clickVisible(t, 'button[aria-label="Markdown source mode"]');
      const toSource = await pending(t);
      await quiet(t);
      keys.source = await measureKeys(t, 'source', size.keys);
      await t.browser.execute(() => window.__bench.sourceFloorOpen());
      await quiet(t);
      keys.sourceFloor = await measureKeys(t, 'sourceFloor', size.keys);
      await t.browser.execute(() => window.__bench.floorClose());
      await quiet(t);
      await t.browser.execute((start) => window.__bench.armOpen('rich', start), START_TEXT);
      await clickVisible(t, 'button[aria-label="Rendered mode"]');
      const toRich = await pending(t);

      // The rich view with the whole note in it (Ctrl+End adds what is not shown yet), typed into
      // at the same place: the keystroke path must not grow with what the editor holds.
      await quiet(t);
      await t.browser.execute((start) => window.__bench.placeCaret('rich', start), START_TEXT);
      const whole = await t.browser.executeAsync((done) => {
        const started = performance.now();
        const complete = () => performance.getEntriesByName('quivet:editor:complete').length > 0;
        if (complete()) return done(0);
        const target = document.activeElement ?? document.body;
        target.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', ctrlKey: true, bubbles: true, cancelable: true }));
        const look = () => (complete() ? done(performance.now() - started) : setTimeout(look, 50));
        look();
      });
      // Back to the start as a user would (Ctrl+Home), where the first typing run typed.
      await t.browser.action('key').down('\uE009').down('\uE011').up('\uE011').up('\uE009').perform();
      await quiet(t);
      keys.richWhole = await measureKeys(t, 'rich', size.keys);

      for (const mark of [...open.marks, ...toRich.marks]) marksSeen.add(mark.name);
      const result = { open, floorOpen, toSource, toRich, whole, keys };
      results[size.label].push(result);
      const p = (values) => `${ms(percentile(values, 50))}/${ms(percentile(values, 95))}`;
      const chain = segments(open).map((segment) => `${segment.name} ${Math.round(segment.ms)}`).join(', ');
      console.log(`     open ${ms(open.total)} [${chain}] · floor ${ms(floorOpen)} · source ${ms(toSource.total)} · source→rich ${ms(toRich.total)}`);
      const slowestOf = (values) => {
        const at = values.indexOf(Math.max(...values));
        return `${ms(values[at])} (key ${at + 1} of ${values.length})`;
      };
      console.log(`     slowest key: rich ${slowestOf(keys.rich)}, floor ${slowestOf(keys.floor)}; typed ${order.join(' then ')}`);
      console.log(
        `     keys p50/p95: rich ${p(keys.rich)}, rich with the whole note ${p(keys.richWhole)} (adding it ${ms(whole)}), rich with agent access ${p(keys.richAgent)}, floor ${p(keys.floor)}, source ${p(keys.source)}, bare text area ${p(keys.sourceFloor)}`
      );
   }));
  }
}

test(
  'summary',
  async () => {
    const line = (text) => console.log(`     ${text}`);
    line('ratios are project ÷ floor of the same round; min and median over the completed rounds');
    line(`marks found: ${[...marksSeen].join(', ') || 'none'}`);
    for (const size of SIZES) {
      const rounds = results[size.label];
      line(`${size.label} ${roundsOf[size.label].describe()}`);
      if (rounds.length === 0) continue;
      const each = (pick) => rounds.map(pick);
      const openRatios = each((r) => r.open.total / r.floorOpen);
      line(
        `open ${size.label}, click → editable rich view: median ${ms(median(each((r) => r.open.total)))}, floor ${ms(median(each((r) => r.floorOpen)))}; ` +
          `ratio min ${ratio(min(openRatios))} median ${ratio(median(openRatios))}; goal ≤ 1.5× the floor`
      );
      figure(`editor open ${size.label}, click → editable rich view ÷ the floor`,
        rounds.map((r) => ({ project: r.open.total, reference: r.floorOpen })), { goal: 1.5, reference: 'floor' });
      const stepNames = ['read', 'parse', 'convert', 'mount', 'layout', 'other'];
      const split = stepNames.map((name) => `${name} ${ms(median(each((r) => steps(r.open)[name])))}`).join(', ');
      line(`  open ${size.label} by step (medians): ${split}`);
      const p95 = (surface) => each((r) => percentile(r.keys[surface], 95));
      const p50 = (surface) => each((r) => percentile(r.keys[surface], 50));
      const keyRatios = rounds.map((r) => percentile(r.keys.rich, 95) / percentile(r.keys.floor, 95));
      const large = size.bytes >= 1024 * 1024;
      const goal = large ? 'goal p95 ≤ 1.2× the floor' : 'goal p95 under 16 ms';
      const verdict = (ratios, p95s) => ((large ? median(ratios) <= 1.2 : median(p95s) < 16) ? 'met' : 'MISSED');
      line(
        `keystroke → paint ${size.label}, rich view p50/p95: ${ms(median(p50('rich')))}/${ms(median(p95('rich')))}, ` +
          `floor ${ms(median(p50('floor')))}/${ms(median(p95('floor')))}, source view ${ms(median(p50('source')))}/${ms(median(p95('source')))}; ` +
          `p95 ratio min ${ratio(min(keyRatios))} median ${ratio(median(keyRatios))}; ${goal} ${verdict(keyRatios, p95('rich'))}`
      );
      // A large note's keys against the floor's; a small note's against one frame, which they must stay under.
      const keyFigure = (surface) =>
        figure(`editor keystroke → paint ${size.label}, ${surface === 'rich' ? 'rich view' : 'rich view with the whole note'} p95 ÷ ${large ? 'the floor' : 'one frame'}`,
          rounds.map((r) => ({ project: percentile(r.keys[surface], 95), reference: large ? percentile(r.keys.floor, 95) : 16 })),
          large ? { goal: 1.2, reference: 'floor' } : { goal: 1, strict: true, reference: 'a frame' });
      keyFigure('rich');
      // The tail: the slowest key of each run, every key typed after the first screen showed.
      const slowest = (surface) => each((r) => Math.max(...r.keys[surface].filter(Number.isFinite)));
      const slowRich = slowest('rich');
      line(
        `keystroke → paint ${size.label}, slowest key of the rich view: median ${ms(median(slowRich))}, max ${ms(Math.max(...slowRich))}; ` +
          `floor ${ms(median(slowest('floor')))}; goal every key ≤ 100 ms ${Math.max(...slowRich) <= 100 ? 'met' : 'MISSED'}`
      );
      const wholeRatios = rounds.map((r) => percentile(r.keys.richWhole, 95) / percentile(r.keys.floor, 95));
      line(
        `keystroke → paint ${size.label}, rich view with the whole note in it p50/p95: ${ms(median(p50('richWhole')))}/${ms(median(p95('richWhole')))}, ` +
          `floor ${ms(median(p50('floor')))}/${ms(median(p95('floor')))}; p95 ratio min ${ratio(min(wholeRatios))} median ${ratio(median(wholeRatios))}; ${goal} ${verdict(wholeRatios, p95('richWhole'))}`
      );
      keyFigure('richWhole');
      line(`  adding the rest of the ${size.label} note for Ctrl+End (built a part per task, added at once): median ${ms(median(each((r) => r.whole)))}`);
      const sourceRatios = rounds.map((r) => percentile(r.keys.source, 95) / percentile(r.keys.sourceFloor, 95));
      line(
        `keystroke → paint ${size.label}, source view p50/p95: ${ms(median(p50('source')))}/${ms(median(p95('source')))}, ` +
          `bare text area with the same text ${ms(median(p50('sourceFloor')))}/${ms(median(p95('sourceFloor')))}; p95 ratio min ${ratio(min(sourceRatios))} median ${ratio(median(sourceRatios))}; no goal set`
      );
      const agentRatios = rounds.map((r) => percentile(r.keys.richAgent, 95) / percentile(r.keys.rich, 95));
      line(
        `keystroke → paint ${size.label}, rich view with agent access on: p50/p95 ${ms(median(p50('richAgent')))}/${ms(median(p95('richAgent')))} ` +
          `against ${ms(median(p50('rich')))}/${ms(median(p95('rich')))} off; p95 ratio on ÷ off min ${ratio(min(agentRatios))} median ${ratio(median(agentRatios))}; goal ≈ 1× (the pushes stay off the typing path)`
      );
      const switchRatios = each((r) => r.toRich.total / r.floorOpen);
      line(
        `switch source → rich ${size.label}: median ${ms(median(each((r) => r.toRich.total)))}, floor ${ms(median(each((r) => r.floorOpen)))}; ` +
          `ratio min ${ratio(min(switchRatios))} median ${ratio(median(switchRatios))}; no goal set, shown against the open floor`
      );
      line(`  rich → source ${size.label} (the source view shown): median ${ms(median(each((r) => r.toSource.total)))}`);
    }
  },
  { launch: false }
);

// Start-up time and memory of quivet beside a bare WebKitGTK window (the floor of the stack),
// under Xvfb, interleaved round by round. See README.md for what each figure means.
//
//   node bench/startup/run.mjs [BUILD_DIR] [ROUNDS] [NOTES]
//
// Every launch gets fresh HOME and XDG folders (a cold web data folder). The vault of NOTES
// notes, the launches' folders and the pictures are made under one new temporary folder; the
// folder is removed at the end except for the pictures, which are copied to BENCH_OUT (bench/run's
// output folder) or, without it, to a folder of their own whose name is printed. Nothing is
// written into the build.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { figure, median } from '../lib/figures.mjs';
import { processTree, untilEnded } from '../lib/processes.mjs';
import { profilerEnv, ScriptProfile } from './jsProfile.mjs';

const buildDir = path.resolve(process.argv[2] ?? 'build');
const rounds = Math.max(1, Number(process.argv[3]) || 5);
const notes = Math.max(1, Number(process.argv[4]) || 4000);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS) || 4000;
// More readings of the memory after the first screen (ms, comma-separated), printed beside the
// one the figures use: what is given back later, and when.
const SERIES_MS = (process.env.BENCH_MEMORY_SERIES_MS ?? '').split(',').map(Number).filter((ms) => ms > 0);
// BENCH_STARTUP_THEME_FILES=N adds quivet (no vault) with N user theme files, each just under the
// 256 KiB the theme listing reads, to every round: what many large theme files cost the first screen.
const THEME_FILES = Math.max(0, Number(process.env.BENCH_STARTUP_THEME_FILES) || 0);
const THEME_FILE_BYTES = 250 * 1024;
// BENCH_STARTUP_JS_PROFILE=N: N more launches of quivet, without and with the vault, never timed,
// with the web process's script profiler on (jsProfile.mjs): where the page's script time goes.
const JS_PROFILE = Math.max(0, Number(process.env.BENCH_STARTUP_JS_PROFILE) || 0);

if (!process.env.DISPLAY) {
  // A screen larger than the 1200×800 windows, so that no window is shrunk to fit; a display of
  // its own, so that no other program's window is in the pictures.
  const display = path.join(path.dirname(new URL(import.meta.url).pathname), '../lib/display.sh');
  const again = spawnSync(display, ['1600x1000', process.execPath, ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}

const programs = {
  bare: path.join(buildDir, 'bench/bench-bare-window'),
  quivet: path.join(buildDir, 'quivet')
};
const probe = path.join(buildDir, 'bench/libbench-startup-probe.so');
for (const file of [...Object.values(programs), probe]) {
  if (!fs.existsSync(file)) {
    console.error(`startup: ${file} is missing; build first (make build)`);
    process.exit(1);
  }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quivet-bench-startup-'));
const shotsDir = process.env.BENCH_OUT
  ? path.join(process.env.BENCH_OUT, 'startup-frames')
  : fs.mkdtempSync(path.join(os.tmpdir(), 'quivet-bench-startup-frames-'));
fs.mkdirSync(shotsDir, { recursive: true });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const nowMs = () => performance.timeOrigin + performance.now();

// ---- the vault: NOTES notes in folders of 100, a few KB each
const vault = path.join(work, 'Bench vault');
function makeVault() {
  const words = ['note', 'idea', 'draft', 'meeting', 'project', 'link', 'task', 'the', 'and', 'of'];
  for (let n = 0; n < notes; n += 1) {
    const folder = path.join(vault, `area-${Math.floor(n / 1000)}`, `topic-${Math.floor(n / 100) % 10}`);
    if (n % 100 === 0) fs.mkdirSync(folder, { recursive: true });
    let text = `# Note ${n}\n\n`;
    for (let line = 0; text.length < 2048 + (n % 7) * 300; line += 1)
      text += `${Array.from({ length: 12 }, (_, i) => words[(n + line * 7 + i * 3) % words.length]).join(' ')}.\n\n`;
    fs.writeFileSync(path.join(folder, `note-${n}.md`), text);
  }
}

// ---- memory: USS (private pages) and PSS of a process and every process below it
// Private pages of one process by the kind of mapping they belong to.
function privateByKind(pid) {
  const kinds = {};
  let kind = 'other';
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const header = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
    if (header) {
      const name = header[1];
      if (name === '[heap]') kind = 'malloc heap';
      else if (name === '') kind = 'anonymous (JS heap, arenas, stacks)';
      else if (/^\[stack/.test(name)) kind = 'stacks';
      else if (/memfd:|\/dev\/shm|SYSV|\/dev\/dri/.test(name)) kind = 'shared buffers (memfd, shm, dri)';
      else if (/\.so(\.|$)|\/quivet$|bench-bare-window$|WebKit/.test(name)) kind = 'code and data of programs and libraries';
      else if (name.startsWith('[')) kind = name;
      else kind = 'other files (fonts, caches, locale)';
      continue;
    }
    const field = line.match(/^Private_(?:Clean|Dirty):\s+(\d+) kB/);
    if (field) kinds[kind] = (kinds[kind] ?? 0) + Number(field[1]);
  }
  return kinds;
}

// The pages the program's processes map, each counted once however many of them map it: the
// memory the program holds when it runs alone. USS leaves out every page another process also
// maps, so it swings by 50-60 MiB with whatever other WebKit program runs on the machine at that
// moment (the libraries' pages), and it never counts the pages the program shares with its own
// web process. Needs the page frame numbers in /proc/<pid>/pagemap (root); null without them.
function pagesOnce(pids) {
  const frames = new Set();
  const entry = Buffer.alloc(8 * 4096);
  try {
    for (const p of pids) {
      const ranges = [];
      let range = null;
      for (const line of fs.readFileSync(`/proc/${p}/smaps`, 'utf8').split('\n')) {
        const header = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
        if (header) {
          range = [parseInt(header[1], 16), parseInt(header[2], 16)];
          continue;
        }
        if (range && /^Rss:\s+[1-9]/.test(line)) ranges.push(range);
        if (line.startsWith('Rss:')) range = null;
      }
      const fd = fs.openSync(`/proc/${p}/pagemap`, 'r');
      try {
        for (const [start, end] of ranges) {
          for (let page = start / 4096; page < end / 4096; page += 4096) {
            const count = Math.min(4096, end / 4096 - page);
            const read = fs.readSync(fd, entry, 0, count * 8, page * 8);
            for (let i = 0; i < read / 8; i += 1) {
              const value = entry.readBigUInt64LE(i * 8);
              if (!(value >> 63n)) continue; // not in memory
              const frame = value & ((1n << 55n) - 1n);
              if (frame === 0n) return null; // frame numbers hidden: not root
              frames.add(frame);
            }
          }
        }
      } finally {
        fs.closeSync(fd);
      }
    }
  } catch {
    return null;
  }
  return (frames.size * 4096) / 1024;
}

function memory(pid) {
  const processes = [];
  const pids = processTree(pid);
  const once = pagesOnce(pids);
  for (const p of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const field = (name) => Number((rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) ?? [])[1] ?? 0);
      const name = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      const threads = fs.readdirSync(`/proc/${p}/task`).length;
      processes.push({ pid: p, name, threads, uss: field('Private_Clean') + field('Private_Dirty'), pss: field('Pss'),
        anonymous: field('Anonymous'), kinds: privateByKind(p) });
    } catch {
      // gone meanwhile
    }
  }
  const sum = (key) => processes.reduce((total, p) => total + p[key], 0);
  return { uss: sum('uss'), pss: sum('pss'), once, processes };
}

// BENCH_SMAPS_DIR=folder keeps every process's /proc/<pid>/smaps of the settled reading there, to
// compare mapping by mapping (the folder is the caller's; its files are named by launch).
const SMAPS_DIR = process.env.BENCH_SMAPS_DIR ?? '';
function keepSmaps(reading, launchName) {
  fs.mkdirSync(SMAPS_DIR, { recursive: true });
  for (const p of reading.processes) {
    try {
      fs.writeFileSync(path.join(SMAPS_DIR, `${launchName}-${p.name}.smaps`), fs.readFileSync(`/proc/${p.pid}/smaps`));
    } catch {
      // gone meanwhile
    }
  }
}

// ---- one launch
/** Valid dark themes padded with a key the format ignores, so the whole of each file is read and parsed. */
function writeThemeFiles(folder) {
  fs.mkdirSync(folder, { recursive: true });
  for (let n = 0; n < THEME_FILES; n += 1) {
    const theme = { format: 1, id: `large-${n}`, name: `Large ${n}`, appearance: 'dark', colors: { bg: '#101820', accent: '#e0a040' } };
    const text = JSON.stringify(theme, null, 2);
    const padded = JSON.stringify({ ...theme, notes: 'x'.repeat(THEME_FILE_BYTES - text.length - 20) }, null, 2);
    fs.writeFileSync(path.join(folder, `large-${n}.json`), padded);
  }
}

async function launch(kind, round, { trace = false, css = '', extraEnv = {}, program: other = null } = {}) {
  const program = other ?? (kind.startsWith('bare') ? programs.bare : programs.quivet);
  const args = kind === 'bare-other' ? ['--other-painting'] : [];
  const home = fs.mkdtempSync(path.join(work, `${kind}-${round}-`));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    LD_PRELOAD: probe,
    QUIVET_PROBE_OUT: path.join(home, 'probe.json'),
    QUIVET_PROBE_SHOT: path.join(home, 'frame.png')
  };
  Object.assign(env, extraEnv);
  if (css) env.QUIVET_PROBE_USER_CSS = css;
  else delete env.QUIVET_PROBE_USER_CSS;
  if (trace) env.QUIVET_PROBE_PAGE_TRACE = '1';
  else delete env.QUIVET_PROBE_PAGE_TRACE;
  delete env.QUIVET_STARTUP_TRACE;
  delete env.QUIVET_AUTOMATION;
  if (kind === 'vault') {
    const config = path.join(home, 'config', 'com.zelto.quivet');
    fs.mkdirSync(config, { recursive: true });
    fs.writeFileSync(path.join(config, 'config.json'), JSON.stringify({
      version: 1,
      vaults: [{ id: 'bench', name: 'Bench vault', path: vault, mode: 'edit', color: '#A78BFA' }],
      lastOpenedFile: { vaultId: 'bench', relativePath: 'area-0/topic-0/note-0.md' },
      settings: { autoSaveDelayMs: 1500, theme: 'system' },
      vaultStates: {}
    }, null, 2));
  }
  if (kind === 'themes') writeThemeFiles(path.join(home, 'config', 'com.zelto.quivet', 'themes'));
  const started = nowMs();
  const child = spawn(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  let exited = null;
  child.on('exit', (code, signal) => { exited = { code, signal }; });
  try {
    let result = null;
    for (const deadline = Date.now() + 60000; Date.now() < deadline && !exited; await sleep(20)) {
      try {
        result = JSON.parse(fs.readFileSync(env.QUIVET_PROBE_OUT, 'utf8'));
        break;
      } catch {
        // not written yet
      }
    }
    if (!result) throw new Error(`${kind}: no first screen within 60 s${exited ? ` (exited ${JSON.stringify(exited)})` : ''}\n${stderr.slice(-2000)}`);
    // Idle memory once the start-up work (the vault's tree included) has settled.
    const shown = Date.now();
    let mem = null;
    const series = [];
    for (const at of [...new Set([SETTLE_MS, ...SERIES_MS])].sort((a, b) => a - b)) {
      await sleep(Math.max(0, shown + at - Date.now()));
      const reading = memory(child.pid);
      if (at === SETTLE_MS) {
        mem = reading;
        if (SMAPS_DIR) keepSmaps(reading, `${kind}${other ? '-other' : ''}${css || Object.keys(extraEnv).length ? '-experiment' : ''}-round-${round}`);
      }
      series.push({ at, uss: reading.uss, once: reading.once, webAnonymous: webAnonymousOf(reading) });
    }
    const shot = path.join(shotsDir, `${kind}-round-${round}.png`);
    if (result.shot) fs.copyFileSync(result.shot, shot);
    const compositing = (stderr.match(/^bench-bare-window: compositing (on|off)$/m) ?? [])[1] ?? null;
    return { kind, round, started, result, mem, series, compositing, shot: result.shot ? shot : null };
  } finally {
    const family = exited ? [] : processTree(child.pid);
    child.kill('SIGTERM');
    for (const deadline = Date.now() + 5000; !exited && Date.now() < deadline; ) await sleep(20);
    if (!exited) child.kill('SIGKILL');
    // The next launch waits for the web and network processes to leave: started while they were
    // still leaving (or being killed), it paid for their teardown, 60 to 200 ms of its first screen
    // here, a cost of the order of the launches and not of the program launched.
    await untilEnded(family.slice(1));
  }
}

// The web process's anonymous pages: the script engine's heap and code, the page's objects.
function webAnonymous(run) {
  return webAnonymousOf(run.mem);
}
function webAnonymousOf(mem) {
  return mem.processes.filter((p) => p.name.startsWith('WebKitWebProc')).reduce((total, p) => total + p.anonymous, 0);
}

// ---- checks: the frame is the screen we meant to time
function check(run) {
  const page = run.result.page;
  const problems = [];
  if (!page || !(page.firstScreen > 0)) problems.push('no first-screen mark');
  const bare = run.kind.startsWith('bare');
  if (bare && !/Bare window/.test(page.text)) problems.push(`bare page text: ${JSON.stringify(page.text)}`);
  if (!bare && !/Open a vault|Ouvrir un vault/.test(page.text))
    problems.push(`launch screen not in the page's text: ${JSON.stringify(page.text.slice(0, 120))}`);
  if (run.kind === 'vault' && !/Bench vault/.test(page.text)) problems.push('the vault is not shown');
  if (!run.shot) problems.push('no picture of the frame');
  if (!(run.result.onScreen > 0)) problems.push('no frame on screen matched the page within 10 s of the mark');
  if (run.mem.processes.length < 2) problems.push('no web process found below the program');
  if (problems.length) throw new Error(`${run.kind} round ${run.round}: ${problems.join('; ')}`);
}

// ---- the rounds
console.log(`startup: ${rounds} rounds, bare page vs quivet (no vault) vs quivet (vault of ${notes} notes); ` +
  `load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')} on ${os.cpus().length} cores`);
makeVault();
const runs = [];
const diagnostics = {};
// The build's interface folder: where the scripts' source maps are, when the build wrote them.
const webRoot = path.join(buildDir, 'web', 'build');
const scriptProfiles = { quivet: new ScriptProfile(webRoot), vault: new ScriptProfile(webRoot) };
const experiments = [];
// BENCH_STARTUP_EXPERIMENTS_FILE names a JSON object {name: user style sheet} to size other cuts
// in place of these; a value may also be an object {css, env, program}: environment variables
// given to quivet alone (script engine options, say) and another build's program to run.
// BENCH_STARTUP_EXPERIMENT_KIND=vault runs the experiments with the vault open.
// BENCH_STARTUP_ONLY_EXPERIMENTS=1 skips the timed rounds and diagnostics.
const EXPERIMENTS = process.env.BENCH_STARTUP_EXPERIMENTS_FILE
  ? JSON.parse(fs.readFileSync(process.env.BENCH_STARTUP_EXPERIMENTS_FILE, 'utf8'))
  : {
      'no background images or gradients': '*, *::before, *::after { background-image: none !important; }',
      'no web fonts (system sans-serif)': '*, *::before, *::after { font-family: sans-serif !important; }',
      'no shadows or filters': '*, *::before, *::after { box-shadow: none !important; filter: none !important; backdrop-filter: none !important; }'
    };
const onlyExperiments = process.env.BENCH_STARTUP_ONLY_EXPERIMENTS === '1';
const experimentKind = process.env.BENCH_STARTUP_EXPERIMENT_KIND === 'vault' ? 'vault' : 'quivet';
const experimentOptions = (name) => {
  const value = EXPERIMENTS[name] ?? '';
  if (typeof value === 'string') return { css: value };
  return { css: value.css ?? '', extraEnv: value.env ?? {}, program: value.program ?? null };
};
let failed = null;
try {
  // One launch of each before timing: the first launch after a build pays for cold file caches.
  for (const kind of ['bare', 'quivet', 'vault']) await launch(kind, 0);
  for (let round = 1; round <= (onlyExperiments ? 0 : rounds); round += 1) {
    const kinds = ['bare', 'quivet', 'vault', 'bare-other', ...(THEME_FILES ? ['themes'] : [])];
    const order = round % 2 ? kinds : [...kinds].reverse();
    const row = {};
    for (const kind of order) {
      const run = await launch(kind, round);
      check(run);
      row[kind] = run;
      runs.push(run);
    }
    const firstScreen = (r) => r.result.page.timeOrigin + r.result.page.firstScreen - r.started;
    console.log(`round ${round}: first screen mark bare ${Math.round(firstScreen(row.bare))} ms, quivet ${Math.round(firstScreen(row.quivet))} ms, ` +
      `with vault ${Math.round(firstScreen(row.vault))} ms; USS bare ${mib(row.bare.mem.uss)}, quivet ${mib(row.quivet.mem.uss)}, ` +
      `with vault ${mib(row.vault.mem.uss)} MiB; pages counted once bare ${mib(row.bare.mem.once)}, quivet ${mib(row.quivet.mem.once)}, ` +
      `with vault ${mib(row.vault.mem.once)} MiB` +
      `; bare page painted the other way (compositing ${row['bare-other'].compositing}): first screen ` +
      `${Math.round(firstScreen(row['bare-other']))} ms, USS ${mib(row['bare-other'].mem.uss)} MiB` +
      (row.themes ? `; with ${THEME_FILES} theme files ${Math.round(firstScreen(row.themes))} ms` : ''));
  }
  // Experiments: quivet with a user style sheet that cuts one kind of styling, interleaved with
  // quivet as it is, to see what each cut would save.
  if (process.env.BENCH_STARTUP_EXPERIMENTS === '1' || onlyExperiments) {
    for (let round = 1; round <= rounds; round += 1) {
      const order = round % 2 ? ['as is', ...Object.keys(EXPERIMENTS)] : [...Object.keys(EXPERIMENTS), 'as is'];
      for (const name of order) {
        const run = await launch(experimentKind, `x${round}`, experimentOptions(name));
        check(run);
        experiments.push({ name, round, firstScreen: run.result.page.timeOrigin + run.result.page.firstScreen - run.started,
          page: run.result.page.firstScreen, uss: run.mem.uss, once: run.mem.once, webAnonymous: webAnonymous(run), series: run.series });
        console.log(`experiment round ${round}, ${name}: first screen ${Math.round(experiments.at(-1).firstScreen)} ms ` +
          `(${Math.round(experiments.at(-1).page)} ms of it from the page's navigation start), ` +
          `USS ${mib(run.mem.uss)} MiB, pages counted once ${mib(run.mem.once)} MiB, web process anonymous ${mib(experiments.at(-1).webAnonymous)} MiB`);
      }
    }
  }
  // Diagnostic launches, not timed: the page's frames and busy stretches up to the mark.
  if (!onlyExperiments) for (const kind of ['bare', 'quivet', 'vault']) diagnostics[kind] = await launch(kind, 'trace', { trace: true });
  for (let launchNumber = 1; launchNumber <= (onlyExperiments ? 0 : JS_PROFILE); launchNumber += 1) {
    for (const kind of ['quivet', 'vault']) {
      const folder = path.join(work, `script-profile-${kind}-${launchNumber}`);
      const { result } = await launch(kind, `profile-${launchNumber}`, { extraEnv: profilerEnv(folder) });
      if (!scriptProfiles[kind].addLaunch(folder, result.page.timeOrigin + result.page.firstScreen)) {
        console.log(`startup: the script engine wrote no samples for ${kind}'s profile launch ${launchNumber}`);
      }
    }
  }
} catch (error) {
  failed = error;
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
if (failed) {
  console.error(`startup: ${failed.message}`);
  process.exit(1);
}

function mib(kib) {
  return (kib / 1024).toFixed(1);
}

function printExperiments() {
  if (experiments.length) {
    console.log(`\nexperiments: quivet (${experimentKind === 'vault' ? 'vault' : 'no vault'}) with one change (a user style sheet, environment or build), ÷ quivet as it is in the same round`);
    for (const name of Object.keys(EXPERIMENTS)) {
      // Each round's reading with the change beside quivet as it is in the same round.
      const pairs = (pick) => experiments.filter((e) => e.name === name).map((e) => ({
        project: pick(e), reference: pick(experiments.find((a) => a.name === 'as is' && a.round === e.round)) }));
      const memory = { reference: 'as is', unit: 'MiB' };
      figure(`startup experiment: first screen with ${name} ÷ as is`, pairs((e) => e.firstScreen), { reference: 'as is' });
      // The page's own part, without the process and web process start that vary most between launches.
      figure(`startup experiment: navigation start → first screen with ${name} ÷ as is`, pairs((e) => e.page), { reference: 'as is' });
      figure(`startup experiment: memory USS with ${name} ÷ as is`, pairs((e) => e.uss / 1024), memory);
      if (experiments.every((e) => e.once)) {
        figure(`startup experiment: memory, pages counted once, with ${name} ÷ as is`, pairs((e) => e.once / 1024), memory);
      }
      figure(`startup experiment: web process anonymous memory with ${name} ÷ as is`, pairs((e) => e.webAnonymous / 1024), memory);
    }
    if (SERIES_MS.length) {
      console.log('memory after the first screen (median MiB over the rounds: USS of all processes / web process anonymous)');
      for (const name of ['as is', ...Object.keys(EXPERIMENTS)]) {
        const mine = experiments.filter((e) => e.name === name);
        const cells = mine[0].series.map(({ at }, i) => {
          const pick = (key) => mib(median(mine.map((e) => e.series[i][key])));
          return `${at / 1000} s ${pick('uss')} / ${pick('webAnonymous')}`;
        });
        console.log(`  ${name.padEnd(30)} ${cells.join('   ')}`);
      }
    }
  }
}
if (onlyExperiments) {
  printExperiments();
  process.exit(0);
}

// ---- breakdown: where each program's time goes, medians over the rounds
const steps = [
  ['spawn → libraries loaded', (r) => r.result.loaded - r.started],
  ['libraries loaded → GTK init (main before the toolkit)', (r) => r.result.gtkInitBegin - r.result.loaded],
  ['GTK init', (r) => r.result.gtkInitEnd - r.result.gtkInitBegin],
  ['GTK init → page asked for (web context, window)', (r) => r.result.loadUri - r.result.gtkInitEnd],
  ['(page asked for → main loop runs: setup after the window)', (r) => r.result.mainLoop - r.result.loadUri],
  ['page asked for → navigation start (web process)', (r) => r.result.page.timeOrigin - r.result.loadUri],
  ['navigation start → page received', (r) => r.result.page.responseEnd],
  ['page received → DOM interactive (parse, classic scripts)', (r) => r.result.page.domInteractive - r.result.page.responseEnd],
  ['DOM interactive → DOMContentLoaded (module scripts)', (r) => r.result.page.domContentLoaded - r.result.page.domInteractive],
  ['DOMContentLoaded → first screen mark (app boot, render, 2 frames)', (r) => r.result.page.firstScreen - r.result.page.domContentLoaded],
  ['total: spawn → first screen mark', (r) => r.result.page.timeOrigin + r.result.page.firstScreen - r.started],
  ['first screen mark → that frame on screen (drawn by the program)', (r) => r.result.onScreen - (r.result.page.timeOrigin + r.result.page.firstScreen)],
  ['total: spawn → first screen on screen', (r) => r.result.onScreen - r.started],
  ['(page messages to the program before the mark)', (r) => r.result.bridge.length],
  ['(first page message, from navigation start)', (r) => (r.result.bridge[0]?.[0] ?? NaN) - r.result.page.timeOrigin],
  ['(program answers and events run in the page before the mark)', (r) => r.result.programToPage],
  ['(last program answer or event → mark)', (r) => r.result.page.timeOrigin + r.result.page.firstScreen - (r.result.lastProgramToPage || NaN)],
  ['(last page message before the mark → mark)', (r) => r.result.page.timeOrigin + r.result.page.firstScreen - (r.result.bridge.at(-1)?.[0] ?? NaN)],
  ['(first contentful paint, from spawn)', (r) => r.result.page.timeOrigin + (r.result.page.firstContentfulPaint ?? NaN) - r.started],
  ['(first contentful paint → first screen)', (r) => r.result.page.firstScreen - (r.result.page.firstContentfulPaint ?? NaN)]
];
const of = (kind) => runs.filter((r) => r.kind === kind);
console.log('\nwhere start-up time goes (median ms)        bare   quivet  quivet+vault');
for (const [label, value] of steps) {
  const cells = ['bare', 'quivet', 'vault'].map((kind) => median(of(kind).map(value)));
  console.log(`  ${label.padEnd(66)} ${cells.map((v) => (Number.isFinite(v) ? Math.round(v).toString() : 'n/a').padStart(7)).join(' ')}`);
}
const last = (kind) => of(kind).at(-1);
for (const kind of ['bare', 'quivet', 'vault']) {
  const r = last(kind).result;
  console.log(`  ${kind}: ${r.threadsAtLoadUri} threads when the page is asked for (${r.threadNames}); ` +
    `${r.page.resourcesBeforeMark} resources loaded before the mark ${JSON.stringify(r.page.resourceKinds)}, ` +
    `${r.page.domNodes} elements`);
}
for (const kind of ['quivet', 'vault']) {
  const r = last(kind).result;
  const names = r.bridge.map(([at, name]) => `${name}@${Math.round(at - r.page.timeOrigin)}`);
  console.log(`  ${kind} page messages before the mark (ms from navigation start): ${names.join(' ')}`);
  // One launch's marks move by tens of milliseconds with the machine: each mark's median over the
  // timed rounds, in the order of those medians, with every round's time beside it.
  const byName = new Map();
  for (const run of of(kind)) {
    for (const [name, at] of run.result.page.marks ?? []) {
      if (!byName.has(name)) byName.set(name, []);
      byName.get(name).push(at);
    }
  }
  const marks = [...byName].map(([name, times]) => ({ name, times, at: median(times) })).sort((a, b) => a.at - b.at);
  if (marks.length) {
    console.log(`  ${kind} page marks up to the first screen (median ms from navigation start over ${of(kind).length} rounds, every round in brackets): ` +
      marks.map(({ name, times, at }) => `${name}@${Math.round(at)} [${times.map(Math.round).join(' ')}]`).join(' '));
  }
}
console.log('\npage main thread up to the mark (diagnostic launch with a frame loop and a timer heartbeat; ms from navigation start)');
for (const kind of ['bare', 'quivet', 'vault']) {
  const page = diagnostics[kind]?.result.page;
  const trace = page?.trace;
  if (!trace) continue;
  const after = (at) => trace.busy.filter(([start]) => start >= at);
  const busyAfterDcl = after(page.domContentLoaded).reduce((sum, [, length]) => sum + length, 0);
  const busyBefore = trace.busy.filter(([start]) => start < page.domContentLoaded).reduce((sum, [, length]) => sum + length, 0);
  const longest = [...trace.busy].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([start, length]) => `${length}@${start}`);
  const stalls = diagnostics[kind].result.mainBusy;
  const stalled = stalls.reduce((sum, [, length]) => sum + length, 0);
  const worst = [...stalls].sort((a, b) => b[1] - a[1]).slice(0, 6)
    .map(([start, length]) => `${Math.round(length)}@${Math.round(start - page.timeOrigin)}`);
  console.log(`  ${kind} program main loop: stalled ${Math.round(stalled)} ms in stretches over 50 ms from its start to the mark; ` +
    `longest (ms@start): ${worst.join(' ')}`);
  console.log(`  ${kind}: DOMContentLoaded ${Math.round(page.domContentLoaded)}, mark ${Math.round(page.firstScreen)}; ` +
    `frames at ${trace.frames.slice(0, 12).join(' ') || 'n/a'} (${trace.frames.length} before the mark); main thread busy ` +
    `${busyBefore} ms before DOMContentLoaded and ${busyAfterDcl} ms after it; longest stretches (ms@start): ${longest.join(' ')}`);
}
if (JS_PROFILE && !onlyExperiments) {
  console.log(`\nwhere the page's script time goes up to the mark (${JS_PROFILE} launches of each with the script ` +
    'engine\'s sampling profiler on, never timed; ms per launch, slowed by the sampling)');
  scriptProfiles.quivet.print('quivet (no vault)');
  scriptProfiles.vault.print(`quivet (${notes}-note vault)`);
}
console.log('\nwhere memory goes (median KiB per process, private pages by kind of mapping below each)   USS      PSS   threads');
for (const kind of ['bare', 'quivet', 'vault']) {
  const names = [...new Set(of(kind).flatMap((r) => r.mem.processes.map((p) => p.name)))];
  for (const name of names) {
    const pick = (key) => median(of(kind).map((r) => r.mem.processes.filter((p) => p.name === name).reduce((t, p) => t + p[key], 0)));
    console.log(`  ${`${kind}: ${name}`.padEnd(40)} ${String(Math.round(pick('uss'))).padStart(8)} ${String(Math.round(pick('pss'))).padStart(8)} ${String(Math.round(pick('threads'))).padStart(7)}`);
    const kinds = [...new Set(of(kind).flatMap((r) => r.mem.processes.filter((p) => p.name === name).flatMap((p) => Object.keys(p.kinds))))];
    const byKind = kinds.map((k) => [k, median(of(kind).map((r) => r.mem.processes.filter((p) => p.name === name).reduce((t, p) => t + (p.kinds[k] ?? 0), 0)))])
      .filter(([, v]) => v >= 512).sort((a, b) => b[1] - a[1]);
    console.log(`      ${byKind.map(([k, v]) => `${k} ${Math.round(v)}`).join('; ')}`);
  }
}

if (SERIES_MS.length) {
  console.log('\nmemory after the first screen (median MiB over the rounds: USS of all processes / pages counted once / web process anonymous)');
  for (const kind of ['bare', 'quivet', 'vault']) {
    const cells = of(kind)[0].series.map(({ at }, i) => {
      const pick = (key) => mib(median(of(kind).map((r) => r.series[i][key])));
      return `${at / 1000} s ${pick('uss')} / ${pick('once')} / ${pick('webAnonymous')}`;
    });
    console.log(`  ${kind.padEnd(7)} ${cells.join('   ')}`);
  }
}

// ---- figures
// The goals hold against the bare page painted as quivet paints here; the same figures against
// the bare page painted the other way are printed beside, without a goal.
console.log('');
const compositing = (kind) => of(kind).find((run) => run.compositing)?.compositing ?? 'unknown';
console.log(`the bare page paints as quivet does here: compositing ${compositing('bare')}; ` +
  `beside it, without a goal, the bare page with compositing ${compositing('bare-other')}`);
const firstScreen = (r) => r.result.page.timeOrigin + r.result.page.firstScreen - r.started;
if (THEME_FILES) {
  const againstNone = of('themes').map((run) => ({
    project: firstScreen(run),
    reference: firstScreen(runs.find((r) => r.kind === 'quivet' && r.round === run.round))
  }));
  figure(`startup: first screen, quivet with ${THEME_FILES} theme files of ${THEME_FILE_BYTES / 1024} KiB ÷ with none`, againstNone, {
    goal: 1.2,
    reference: 'no theme files'
  });
}
const onScreen = (r) => r.result.onScreen - r.started;
const uss = (r) => r.mem.uss / 1024;
const pss = (r) => r.mem.pss / 1024;
const once = (r) => r.mem.once / 1024;
const against = (reference) => (kind, value) =>
  of(kind).map((run) => ({ project: value(run), reference: value(runs.find((r) => r.kind === reference && r.round === run.round)) }));
const paired = against('bare');
const otherPaired = against('bare-other');
const bareName = `bare page (compositing ${compositing('bare')}, as quivet)`;
const otherName = `bare page (compositing ${compositing('bare-other')})`;
const vaultName = `${notes}-note vault`;
for (const [kind, what] of [['quivet', 'no vault'], ['vault', vaultName]]) {
  figure(`startup: first screen, quivet (${what}) ÷ ${bareName}`, paired(kind, firstScreen), { goal: 1.2, reference: 'bare' });
  figure(`startup: first screen on screen, quivet (${what}) ÷ ${bareName}`, paired(kind, onScreen), { goal: 1.2, reference: 'bare' });
  figure(`startup: memory USS, quivet (${what}) ÷ ${bareName}`, paired(kind, uss), { goal: 1.15, unit: 'MiB', reference: 'bare' });
  if (runs.every((r) => r.mem.once)) {
    figure(`startup: memory, pages counted once (beside USS), quivet (${what}) ÷ ${bareName}`, paired(kind, once),
      { unit: 'MiB', reference: 'bare' });
  }
  figure(`startup: memory PSS (beside USS), quivet (${what}) ÷ ${bareName}`, paired(kind, pss), { unit: 'MiB', reference: 'bare' });
  figure(`startup: first screen, quivet (${what}) ÷ ${otherName}`, otherPaired(kind, firstScreen), { reference: 'bare, other painting' });
  figure(`startup: memory USS, quivet (${what}) ÷ ${otherName}`, otherPaired(kind, uss), { unit: 'MiB', reference: 'bare, other painting' });
}
printExperiments();
console.log(`\nstartup: first-screen frames saved: ${last('quivet').shot} (no vault), ${last('vault').shot} (vault), ${last('bare').shot} (bare page)`);

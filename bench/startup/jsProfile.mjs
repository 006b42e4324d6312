// The page's script time up to the first screen, by function: the web process's own sampling
// profiler (JavaScriptCore's), turned on through its environment for a few launches that are never
// timed. The probe asks the page to write the samples out as soon as it finds the mark, and each
// launch's samples are cut at the mark.
//
// A sample is the page's script stack at one moment, taken only while a script runs; it counts for
// the time to the next sample, at most MAX_WEIGHT_MS (a longer gap is time spent outside scripts).
// A function of the engine or of the page's platform (parsing a module, `focus`, reading a size)
// appears under its own name with no script, inside the script that called it. A function of the
// page caught before it has code of its own is being compiled, on its first call: the engine
// compiles each function only then. Sampling slows the page down, compiling most, so the times say
// where the time goes, not how long it takes.
//
// The interface's scripts are minified; where the build wrote source maps beside them (a build with
// QUIVET_WEB_SOURCEMAPS=ON), each frame is named by its place in the interface's sources instead.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Asked of the profiler, in microseconds; it samples about half as often, busy as it is.
const INTERVAL_US = 250;
const MAX_WEIGHT_MS = 2;
const SHOWN = 20;
// The source of a function of the platform's (the DOM's), which has no script.
const NO_SOURCE = 0xffffffff;
const ENGINE_WORK = {
  parseModule: 'parsing modules',
  moduleDeclarationInstantiation: 'linking modules'
};

/** The environment that turns the profiler on, its samples written into `folder`. */
export function profilerEnv(folder) {
  fs.mkdirSync(folder, { recursive: true });
  return {
    JSC_useSamplingProfiler: '1',
    JSC_exposeProfilersOnGlobalObject: '1',
    JSC_sampleInterval: String(INTERVAL_US),
    // Where the engine writes the samples the page asks it to write out.
    TMPDIR: folder
  };
}

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

/**
 * (script address, line, column) → { source, line } in the interface's sources, through the source
 * maps the build wrote beside its scripts in `webRoot`; null where there is none.
 */
function sourcePlaces(webRoot) {
  let Consumer;
  try {
    ({ SourceMapConsumer: Consumer } = createRequire(path.join(repo, 'web', 'package.json'))('source-map-js'));
  } catch {
    return () => null;
  }
  const maps = new Map();
  const mapOf = (address) => {
    if (!maps.has(address)) {
      const file = path.join(webRoot, new URL(address).pathname + '.map');
      maps.set(address, fs.existsSync(file) ? new Consumer(JSON.parse(fs.readFileSync(file, 'utf8'))) : null);
    }
    return maps.get(address);
  };
  return (address, line, column) => {
    if (!address.startsWith('quivet:')) return null;
    const found = mapOf(address)?.originalPositionFor({ line, column: Math.max(0, column - 1) });
    if (!found?.source) return null;
    // Named from the interface's folder (src/...), or from the package's for a package's file.
    return { source: found.source.replace(/^.*node_modules\//, '').replace(/^(\.\.\/)+/, ''), line: found.line };
  };
}

// The samples' time stamps are the monotonic clock's, in seconds; the page's are wall-clock
// milliseconds. The difference between the two clocks turns one into the other.
function monotonicToWallMs() {
  return performance.timeOrigin + performance.now() - Number(process.hrtime.bigint()) / 1e6;
}

/** The page's script time over the launches added, per launch. */
export class ScriptProfile {
  launches = 0;
  total = 0;
  byWork = new Map();
  ownByPlace = new Map();
  ownByFile = new Map();
  withCalleesByFile = new Map();

  /** `webRoot`: the build's interface folder, where the scripts' source maps are when it wrote them. */
  constructor(webRoot) {
    this.placeOf = sourcePlaces(webRoot);
  }

  /**
   * Adds one launch's samples, written by the engine into `folder`, up to `markWallMs` (the
   * first screen's mark, wall-clock ms). False when the folder holds none.
   */
  addLaunch(folder, markWallMs) {
    let text = null;
    for (const name of fs.readdirSync(folder)) {
      const candidate = path.join(folder, name);
      if (!fs.statSync(candidate).isFile()) continue;
      const content = fs.readFileSync(candidate, 'utf8');
      if (content.startsWith('{"interval"')) {
        text = content;
        break;
      }
    }
    if (!text) return false;
    const { traces, sources } = JSON.parse(text);
    const addressOf = new Map(sources.map((source) => [source.sourceID, source.url ?? source.sourceURL ?? '']));
    // A frame as { place, file }: the function (its line in the sources, or its name in the
    // script), and the file it is in; the engine's and the platform's own by name alone.
    const named = new Map();
    const frameOf = (frame) => {
      const address = addressOf.get(frame.sourceID) ?? '';
      const key = `${frame.sourceID} ${frame.line} ${frame.column} ${frame.name}`;
      if (!named.has(key)) {
        const line = frame.line < 0xffffffff ? frame.line : 0;
        const found = address && line ? this.placeOf(address, line, frame.column) : null;
        const script = address.split('/').pop();
        // Caught without code of its own: being compiled, and with no place to name yet.
        const compiling = frame.category === 'Unknown Executable';
        named.set(key, found
          ? { place: `${found.source}:${found.line}`, file: found.source, work: `running the page's scripts (${frame.category})` }
          : script
            ? {
                place: `${compiling ? 'compiling ' : ''}${frame.name || '(anonymous)'} ${script}${line ? `:${line}:${frame.column}` : ''}`,
                file: script,
                work: compiling ? 'compiling a function on its first call' : `running the page's scripts (${frame.category})`
              }
            : { place: frame.name || '(engine)', file: null, work: ENGINE_WORK[frame.name] ?? (frame.sourceID === NO_SOURCE
                ? 'the platform\'s functions (the page asking for elements, styles, layout)' : 'the engine\'s own functions (promises, modules)') });
      }
      return named.get(key);
    };
    const add = (map, key, ms) => map.set(key, (map.get(key) ?? 0) + ms);
    const offset = monotonicToWallMs();
    const shown = traces.filter((trace) => trace.timestamp * 1000 + offset <= markWallMs);
    shown.forEach((trace, i) => {
      const next = shown[i + 1]?.timestamp ?? trace.timestamp;
      const ms = Math.min((next - trace.timestamp) * 1000, MAX_WEIGHT_MS);
      this.total += ms;
      const frames = trace.frames.map(frameOf);
      if (frames.length === 0) return;
      add(this.byWork, frames[0].work, ms);
      add(this.ownByPlace, frames[0].place, ms);
      add(this.ownByFile, frames.find((frame) => frame.file)?.file ?? '(the engine alone: loading modules, its jobs)', ms);
      for (const inFile of new Set(frames.map((frame) => frame.file).filter(Boolean))) add(this.withCalleesByFile, inFile, ms);
    });
    this.launches += 1;
    return true;
  }

  print(title) {
    if (this.launches === 0) {
      console.log(`  ${title}: no samples (the engine wrote none)`);
      return;
    }
    const per = (ms) => (ms / this.launches).toFixed(1).padStart(6);
    const top = (map) => [...map].sort((a, b) => b[1] - a[1]).slice(0, SHOWN);
    console.log(`  ${title}: ${per(this.total).trim()} ms of script sampled up to the mark per launch, over ${this.launches} launches`);
    for (const [heading, map] of [
      ['what the engine was doing', this.byWork],
      ['by file, its own time (the engine\'s and the platform\'s work counted in the file that asked for it)', this.ownByFile],
      ['by file, with what it called', this.withCalleesByFile],
      ['by function (its place in the sources where the build wrote source maps), its own time', this.ownByPlace]
    ]) {
      console.log(`    ${heading}:`);
      for (const [key, ms] of top(map)) console.log(`    ${per(ms)}  ${key}`);
    }
  }
}

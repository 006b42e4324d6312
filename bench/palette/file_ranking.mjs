// File ranking of the palette over a 10,000-note vault, one keystroke at a time, beside
// fuzzysort alone on the same list (one `go` over the file names). Both are timed round by
// round, interleaved, on the same queries; the figure per keystroke is the median and the worst.
// A second table follows a change of the file list: the palette opening on the new list (empty
// query) and its first keystroke, beside fuzzysort's first `go` on names it has never seen.
//
//     node bench/palette/file_ranking.mjs        (after `npm ci` in web/)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { figure, median } from '../lib/figures.mjs';
import { notePaths } from './vault.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const require = createRequire(path.join(web, 'package.json'));
const { rolldown } = require('rolldown');
const fuzzysort = require('fuzzysort');

// The ranking module is TypeScript: bundle it once into a temporary folder of our own.
const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quivet-bench-palette-'));
try {
  const bundle = await rolldown({
    input: path.join(web, 'src/lib/commands/fuzzyFiles.ts'),
    external: ['fuzzysort'],
    logLevel: 'silent',
    // The interface's tsconfig extends one that only the web build's sync step writes, absent
    // from a fresh clone; this module needs none of it (its one aliased import is a type).
    tsconfig: false
  });
  await bundle.write({ dir: outDir, format: 'esm', entryFileNames: 'fuzzyFiles.mjs' });
  fs.copyFileSync(require.resolve('fuzzysort'), path.join(outDir, 'fuzzysort.cjs'));
  fs.writeFileSync(path.join(outDir, 'package.json'), '{"type":"module","imports":{"#f":"./fuzzysort.cjs"}}');
  const code = fs.readFileSync(path.join(outDir, 'fuzzyFiles.mjs'), 'utf8').replace(/from\s+["']fuzzysort["']/, 'from "#f"');
  fs.writeFileSync(path.join(outDir, 'fuzzyFiles.mjs'), code);
  const { rankFiles, PREPARE_DELAY_MS } = await import(pathToFileURL(path.join(outDir, 'fuzzyFiles.mjs')).href);
  await run(rankFiles, PREPARE_DELAY_MS);
} finally {
  fs.rmSync(outDir, { recursive: true, force: true });
}

async function run(rankFiles, prepareDelay) {
  const files = notePaths(10000).map((relativePath) => ({ vaultId: 'v', relativePath, name: relativePath.slice(relativePath.lastIndexOf('/') + 1) }));
  const recent = files.slice(0, 20).map(({ vaultId, relativePath }) => ({ vaultId, relativePath }));
  const exclude = new Set([`v::${files[5].relativePath}`]);
  const typed = 'meeting notes';
  const keystrokes = Array.from({ length: typed.length }, (_, index) => typed.slice(0, index + 1));

  const rounds = 15;
  const ours = keystrokes.map(() => []);
  const reference = keystrokes.map(() => []);
  // CPU time (all of node's threads, the collector's helpers too) beside the wall time: on a
  // loaded machine a key's wall time is mostly waiting for a core.
  const oursCpu = keystrokes.map(() => []);
  const referenceCpu = keystrokes.map(() => []);
  const cpuMs = (since) => {
    const used = process.cpuUsage(since);
    return (used.user + used.system) / 1000;
  };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Warm both (fuzzysort caches prepared targets), then interleave.
  for (const query of keystrokes) {
    rankFiles(files, query, recent, exclude);
    fuzzysort.go(query, files, { key: 'name', threshold: -10000 });
  }
  for (let round = 0; round < rounds; round++) {
    // Every round types into a palette opened afresh on a rescan of the vault (new entries with
    // the same texts), as a user does: what the ranking keeps from one key to the next starts
    // empty, and the list is prepared a moment after the opening, before the first key.
    const list = files.map((file) => ({ ...file }));
    rankFiles(list, '', recent, exclude);
    await sleep(prepareDelay + 20);
    keystrokes.forEach((query, index) => {
      let cpu = process.cpuUsage();
      let start = performance.now();
      rankFiles(list, query, recent, exclude);
      ours[index].push(performance.now() - start);
      oursCpu[index].push(cpuMs(cpu));
      cpu = process.cpuUsage();
      start = performance.now();
      fuzzysort.go(query, files, { key: 'name', threshold: -10000 });
      reference[index].push(performance.now() - start);
      referenceCpu[index].push(cpuMs(cpu));
    });
  }
  const worst = (list) => Math.max(...list);
  console.log(`file ranking, 10,000 notes, ${rounds} rounds per keystroke (ms: median / worst)`);
  console.log('query'.padEnd(16) + 'rankFiles'.padEnd(20) + 'fuzzysort.go on names');
  keystrokes.forEach((query, index) => {
    console.log(
      JSON.stringify(query).padEnd(16) +
        `${median(ours[index]).toFixed(2)} / ${worst(ours[index]).toFixed(2)}`.padEnd(20) +
        `${median(reference[index]).toFixed(2)} / ${worst(reference[index]).toFixed(2)}`
    );
  });
  const allOurs = ours.flat();
  console.log(`overall worst: rankFiles ${worst(allOurs).toFixed(2)} ms (budget 16 ms), fuzzysort ${worst(reference.flat()).toFixed(2)} ms`);
  const cpuSpread = (lists) => `median key ${median(lists.flat()).toFixed(2)}, worst ${worst(lists.flat()).toFixed(2)}`;
  console.log(`CPU time per key (ms): rankFiles ${cpuSpread(oursCpu)}; fuzzysort ${cpuSpread(referenceCpu)}; load ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores`);
  // Per round, the whole typed query (every keystroke's ranking summed) on both sides.
  const perRound = Array.from({ length: rounds }, (_, round) => ({
    project: ours.reduce((sum, times) => sum + times[round], 0),
    reference: reference.reduce((sum, times) => sum + times[round], 0)
  }));
  figure('palette file ranking, typing "meeting notes": rankFiles ÷ fuzzysort.go on names', perRound, { reference: 'fuzzysort' });
  // The budget is absolute: the worst keystroke within one frame.
  const worstPerRound = Array.from({ length: rounds }, (_, round) => Math.max(...ours.map((times) => times[round])));
  figure('palette file ranking: worst keystroke ÷ one frame (16 ms)',
    worstPerRound.map((project) => ({ project, reference: 16 })), { goal: 1, reference: 'a frame' });

  // After the list changed. A rescan (every opening of file mode) brings new entries with the
  // same texts; another vault brings texts fuzzysort has never prepared. The list is prepared a
  // moment after the palette opened: a first key typed later finds it ready, one typed at once
  // prepares it itself.
  const afterChange = { rescanOpen: [], rescanKey: [], newOpen: [], newKey: [], newKeyAtOnce: [], reference: [] };
  for (let round = 0; round < rounds; round++) {
    const rescan = files.map((file) => ({ ...file }));
    let start = performance.now();
    rankFiles(rescan, '', recent, exclude);
    afterChange.rescanOpen.push(performance.now() - start);
    await sleep(prepareDelay + 20);
    start = performance.now();
    rankFiles(rescan, 'm', recent, exclude);
    afterChange.rescanKey.push(performance.now() - start);
    const other = files.map((file) => ({ ...file, relativePath: `r${round}/${file.relativePath}`, name: `r${round}${file.name}` }));
    start = performance.now();
    rankFiles(other, '', recent, exclude);
    afterChange.newOpen.push(performance.now() - start);
    await sleep(prepareDelay + 20);
    start = performance.now();
    rankFiles(other, 'm', recent, exclude);
    afterChange.newKey.push(performance.now() - start);
    const hurried = files.map((file) => ({ ...file, relativePath: `h${round}/${file.relativePath}`, name: `h${round}${file.name}` }));
    rankFiles(hurried, '', recent, exclude);
    start = performance.now();
    rankFiles(hurried, 'm', recent, exclude);
    afterChange.newKeyAtOnce.push(performance.now() - start);
    const unseen = files.map((file) => ({ ...file, name: `u${round}${file.name}` }));
    start = performance.now();
    fuzzysort.go('m', unseen, { key: 'name', threshold: -10000 });
    afterChange.reference.push(performance.now() - start);
  }
  const spread = (list) => `${median(list).toFixed(2)} / ${worst(list).toFixed(2)}`;
  console.log('');
  console.log(`after the file list changed, ${rounds} rounds (ms: median / worst)`);
  console.log(`rescan of the same vault: opening ${spread(afterChange.rescanOpen)}, first key "m" ${spread(afterChange.rescanKey)}`);
  console.log(`another vault:            opening ${spread(afterChange.newOpen)}, first key "m" ${spread(afterChange.newKey)}`);
  console.log(`another vault, "m" typed before the list was prepared: ${spread(afterChange.newKeyAtOnce)}`);
  console.log(`fuzzysort.go "m" on names it never prepared: ${spread(afterChange.reference)}`);
}

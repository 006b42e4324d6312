// File ranking of the palette over a 10,000-note vault, one keystroke at a time, beside
// fuzzysort alone on the same list (one `go` over the file names). Both are timed round by
// round, interleaved, on the same queries; the figure per keystroke is the median and the worst.
//
//     node bench/palette/file_ranking.mjs        (after `npm ci` in web/)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { figure, figureLine } from '../lib/figures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const require = createRequire(path.join(web, 'package.json'));
const { rolldown } = require('rolldown');
const fuzzysort = require('fuzzysort');

// The ranking module is TypeScript: bundle it once into a temporary folder of our own.
const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quivet-bench-palette-'));
try {
  const bundle = await rolldown({ input: path.join(web, 'src/lib/commands/fuzzyFiles.ts'), external: ['fuzzysort'], logLevel: 'silent' });
  await bundle.write({ dir: outDir, format: 'esm', entryFileNames: 'fuzzyFiles.mjs' });
  fs.copyFileSync(require.resolve('fuzzysort'), path.join(outDir, 'fuzzysort.cjs'));
  fs.writeFileSync(path.join(outDir, 'package.json'), '{"type":"module","imports":{"#f":"./fuzzysort.cjs"}}');
  const code = fs.readFileSync(path.join(outDir, 'fuzzyFiles.mjs'), 'utf8').replace(/from\s+["']fuzzysort["']/, 'from "#f"');
  fs.writeFileSync(path.join(outDir, 'fuzzyFiles.mjs'), code);
  const { rankFiles } = await import(pathToFileURL(path.join(outDir, 'fuzzyFiles.mjs')).href);
  await run(rankFiles);
} finally {
  fs.rmSync(outDir, { recursive: true, force: true });
}

async function run(rankFiles) {
  // A deterministic vault: nested folders, words drawn from a fixed list.
  const words = ['idea', 'plan', 'meeting', 'notes', 'journal', 'project', 'draft', 'review', 'budget', 'design',
    'research', 'summary', 'todo', 'archive', 'reading', 'travel', 'recipe', 'health', 'client', 'roadmap'];
  let seed = 42;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = () => words[Math.floor(random() * words.length)];
  const files = [];
  for (let index = 0; index < 10000; index++) {
    const depth = Math.floor(random() * 4);
    const folders = Array.from({ length: depth }, pick);
    const name = `${pick()}-${pick()}-${index}.md`;
    const relativePath = [...folders, name].join('/');
    files.push({ vaultId: 'v', relativePath, name });
  }
  const recent = files.slice(0, 20).map(({ vaultId, relativePath }) => ({ vaultId, relativePath }));
  const exclude = new Set([`v::${files[5].relativePath}`]);
  const typed = 'meeting notes';
  const keystrokes = Array.from({ length: typed.length }, (_, index) => typed.slice(0, index + 1));

  const rounds = 15;
  const ours = keystrokes.map(() => []);
  const reference = keystrokes.map(() => []);
  // Warm both (fuzzysort caches prepared targets), then interleave.
  for (const query of keystrokes) {
    rankFiles(files, query, recent, exclude);
    fuzzysort.go(query, files, { key: 'name', threshold: -10000 });
  }
  for (let round = 0; round < rounds; round++) {
    keystrokes.forEach((query, index) => {
      let start = performance.now();
      rankFiles(files, query, recent, exclude);
      ours[index].push(performance.now() - start);
      start = performance.now();
      fuzzysort.go(query, files, { key: 'name', threshold: -10000 });
      reference[index].push(performance.now() - start);
    });
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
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
  // Per round, the whole typed query (every keystroke's ranking summed) on both sides.
  const perRound = Array.from({ length: rounds }, (_, round) => ({
    project: ours.reduce((sum, times) => sum + times[round], 0),
    reference: reference.reduce((sum, times) => sum + times[round], 0)
  }));
  figure('palette file ranking, typing "meeting notes": rankFiles ÷ fuzzysort.go on names', perRound, { reference: 'fuzzysort' });
  // The budget is absolute: the worst keystroke within one frame.
  const worstPerRound = Array.from({ length: rounds }, (_, round) => Math.max(...ours.map((times) => times[round])));
  console.log(figureLine('palette file ranking: worst keystroke ÷ one frame (16 ms)', worstPerRound.map((v) => v / 16),
    { goal: 1, detail: `${worst(allOurs).toFixed(2)} ms worst of all` }));
}

// Prints one figure line from pairs on standard input, one round a line: "project reference".
//   node bench/lib/figure.mjs NAME GOAL|- REFERENCE_NAME [UNIT]
import fs from 'node:fs';
import { figure } from './figures.mjs';

const [name, goal, reference, unit = 'ms'] = process.argv.slice(2);
const rounds = fs.readFileSync(0, 'utf8').trim().split('\n').filter(Boolean).map((line) => {
  const [project, ref] = line.trim().split(/\s+/).map(Number);
  return { project, reference: ref };
});
figure(name, rounds, { goal: goal === '-' ? null : Number(goal), unit, reference });

// quivet-cli against curl: `quivet-cli read` of a 10 KB note beside curl fetching the same
// route with the token, each a fresh process as an agent runs them. The runs alternate one
// by one (the pair's order turned every other pair), grouped into rounds; each round's
// figure is the median cli time ÷ the median curl time of that round. Goal: at most 1.1×.
//
//   node bench/agent/cli_vs_curl.mjs [BUILD_DIR] [ROUNDS] [PAIRS_PER_ROUND]   (build, 10, 20)
//
// Starts build/bench/bench_agent_server on a temporary folder of its own (removed at the end)
// and needs curl.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { figure, median } from '../lib/figures.mjs';

const [build = 'build', roundsText = '10', pairsText = '20'] = process.argv.slice(2);
const rounds = Number(roundsText);
const pairs = Number(pairsText);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quivet-cli-bench-'));
const server = spawn(path.join(build, 'bench', 'bench_agent_server'), [work], { stdio: ['pipe', 'pipe', 'inherit'] });
const cleanup = () => {
  server.stdin.end();
  fs.rmSync(work, { recursive: true, force: true });
};
process.on('exit', cleanup);

const line = await new Promise((resolve, reject) => {
  readline.createInterface({ input: server.stdout }).once('line', resolve);
  server.once('exit', (code) => reject(new Error(`bench_agent_server ended with ${code}`)));
});
const [port, token] = line.trim().split(/\s+/);
const url = `http://127.0.0.1:${port}/v1/read?vault=bench&path=note.md`;
const cli = [path.resolve(build, 'quivet-cli'), ['read', 'bench', 'note.md']];
const curl = ['curl', ['-sf', '-H', `Authorization: Bearer ${token}`, url]];
const env = { ...process.env, XDG_CONFIG_HOME: path.join(work, 'config') };

// One run: milliseconds from start to exit, and what it printed.
function timed([program, args]) {
  const start = process.hrtime.bigint();
  const run = spawnSync(program, args, { env, encoding: 'utf8' });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.status !== 0) throw new Error(`${program} exited ${run.status}: ${run.stderr}`);
  return { ms, out: run.stdout };
}

// Both must print the same answer (the client adds one line feed).
const first = timed(cli).out;
const reference = timed(curl).out;
if (first !== `${reference}\n` || reference.length < 10 * 1024) {
  console.error('cli_vs_curl: quivet-cli and curl printed different answers');
  process.exit(1);
}

console.log(`cli_vs_curl: ${rounds} rounds of ${pairs} runs each, alternating; load ${os.loadavg().map((v) => v.toFixed(2)).join(' ')} on ${os.cpus().length} cores`);
const results = [];
for (let round = 1; round <= rounds; round++) {
  const times = { cli: [], curl: [] };
  for (let pair = 0; pair < pairs; pair++) {
    const order = pair % 2 === 0 ? ['cli', 'curl'] : ['curl', 'cli'];
    for (const name of order) times[name].push(timed(name === 'cli' ? cli : curl).ms);
  }
  const project = median(times.cli);
  const ref = median(times.curl);
  results.push({ project, reference: ref });
  console.log(`round ${round}: quivet-cli ${project.toFixed(3)} ms, curl ${ref.toFixed(3)} ms (medians), ratio ${(project / ref).toFixed(3)}`);
}
figure('quivet-cli read 10 KB: time per run ÷ curl of the same route', results, { goal: 1.1, unit: 'ms', reference: 'curl' });

// A large note's text crossing the bridge: `file_read` and `file_write` of a 4 MB note, timed in
// the page from the call to its settled promise, beside the reference of the same round, a JSON
// round trip of the same text inside the page (JSON.parse of JSON.stringify): what handing the
// text over as JSON costs without a bridge. Read, write and reference run in turned order round
// by round; a round whose call fails is reported and counts in no figure.
//   e2e/run.sh build bench/bridge/note_text.mjs       (BENCH_ROUNDS=7, BENCH_NOTE_MB=4 by default)
import fs from 'node:fs';
import path from 'node:path';
import { test } from '../../e2e/lib/harness.mjs';
import { figure } from '../lib/figures.mjs';

const ROUNDS = Math.max(1, Number(process.env.BENCH_ROUNDS) || 7);
const MEGABYTES = Math.max(1, Number(process.env.BENCH_NOTE_MB) || 4);

/** Markdown of about `bytes` bytes: headings, paragraphs with quotes, marks and some non-ASCII text. */
function note(bytes) {
  const parts = [];
  let size = 0;
  for (let section = 0; size < bytes; section++) {
    const block =
      `## Section ${section}\n\n` +
      `A paragraph with **bold**, _italic_, \`code\` and a [link](https://example.com/${section}). ` +
      `"Quoted" text, a back\\slash, tabs\tand naïve café “typographic” quotes — ${section} ✓.\n\n` +
      `- item one\n- item two with 日本語\n\n`;
    parts.push(block);
    size += Buffer.byteLength(block);
  }
  return parts.join('');
}

test(`a ${MEGABYTES} MB note across the bridge, ${ROUNDS} rounds`, async (t) => {
  const folder = path.join(t.home, 'Vault');
  fs.mkdirSync(folder, { recursive: true });
  const text = note(MEGABYTES * 1024 * 1024);
  fs.writeFileSync(path.join(folder, 'big.md'), text);
  const vault = await t.resolves('vault_add', { name: 'Vault', path: folder, mode: 'edit', color: '#A78BFA' });
  await t.browser.setTimeout({ script: 300000 });

  const rounds = [];
  for (let round = 1; round <= ROUNDS; round++) {
    const result = await t.browser.executeAsync(
      (vaultId, order, done) => {
        const q = window.__QUIVET__;
        const timings = {};
        const steps = {
          read: async () => {
            const started = performance.now();
            const read = await q.invoke('file_read', { vaultId, relativePath: 'big.md' });
            timings.read = performance.now() - started;
            timings.readAt = [performance.timeOrigin + started, performance.timeOrigin + started + timings.read];
            timings.length = read.length;
            window.__benchText = read;
          },
          write: async () => {
            const content = window.__benchText ?? (await q.invoke('file_read', { vaultId, relativePath: 'big.md' }));
            const started = performance.now();
            await q.invoke('file_write', { vaultId, relativePath: 'big.md', content });
            timings.write = performance.now() - started;
            timings.writeAt = [performance.timeOrigin + started, performance.timeOrigin + started + timings.write];
          },
          reference: async () => {
            const content = window.__benchText ?? (await q.invoke('file_read', { vaultId, relativePath: 'big.md' }));
            const started = performance.now();
            const copy = JSON.parse(JSON.stringify(content));
            timings.reference = performance.now() - started;
            if (copy.length !== content.length) throw new Error('the round trip changed the text');
          }
        };
        (async () => {
          for (const step of order) await steps[step]();
        })().then(
          () => done({ ok: true, timings }),
          (error) => done({ ok: false, error: String(error), timings })
        );
      },
      vault.id,
      round % 2 ? ['read', 'write', 'reference'] : ['reference', 'write', 'read']
    );
    const { timings } = result;
    if (!result.ok) console.log(`     round ${round} failed: ${result.error}`);
    else if (timings.length !== text.length) console.log(`     round ${round}: the note read back has ${timings.length} characters, not ${text.length}`);
    const failed = !result.ok || timings.length !== text.length;
    rounds.push({
      read: failed ? NaN : timings.read,
      write: failed ? NaN : timings.write,
      reference: failed ? NaN : timings.reference
    });
    if (process.env.BENCH_DEBUG) console.log(JSON.stringify({ readAt: timings.readAt, writeAt: timings.writeAt }));
    const fmt = (value) => (Number.isFinite(value) ? `${value.toFixed(0)} ms` : 'n/a');
    console.log(`     round ${round}: read ${fmt(timings.read)}, write ${fmt(timings.write)}, JSON round trip ${fmt(timings.reference)}`);
  }
  const pairs = (step) => rounds.map((round) => ({ project: round[step], reference: round.reference }));
  figure(`bridge: ${MEGABYTES} MB note read ÷ in-page JSON round trip`, pairs('read'), { goal: 1.5, reference: 'JSON round trip' });
  figure(`bridge: ${MEGABYTES} MB note write ÷ in-page JSON round trip`, pairs('write'), { goal: 1.5, reference: 'JSON round trip' });
});

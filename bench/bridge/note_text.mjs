// A large note's text crossing the bridge: `file_read` and `file_write` of a 4 MB note, timed in
// the page from the call to its settled promise, beside the reference of the same round, a JSON
// round trip of the same text inside the page (JSON.parse of JSON.stringify): what handing the
// text over as JSON costs without a bridge. Two notes: one mostly in Latin letters (its answer
// travels as ASCII) and one mostly in Japanese (its answer travels as it is). Read, write and
// reference run in turned order round by round; a round whose call fails is reported and counts
// in no figure.
//   e2e/run.sh build bench/bridge/note_text.mjs       (BENCH_ROUNDS=7, BENCH_NOTE_MB=4 by default)
import fs from 'node:fs';
import path from 'node:path';
import { test } from '../../e2e/lib/harness.mjs';
import { figure } from '../lib/figures.mjs';

const ROUNDS = Math.max(1, Number(process.env.BENCH_ROUNDS) || 7);
const MEGABYTES = Math.max(1, Number(process.env.BENCH_NOTE_MB) || 4);

/** Markdown of about `bytes` bytes made of `block(section)` repeated. */
function note(bytes, block) {
  const parts = [];
  let size = 0;
  for (let section = 0; size < bytes; section++) {
    const text = block(section);
    parts.push(text);
    size += Buffer.byteLength(text);
  }
  return parts.join('');
}

const NOTES = {
  // Headings, paragraphs with quotes, marks and some text beyond ASCII.
  latin: (section) =>
    `## Section ${section}\n\n` +
    `A paragraph with **bold**, _italic_, \`code\` and a [link](https://example.com/${section}). ` +
    `"Quoted" text, a back\\slash, tabs\tand naïve café “typographic” quotes — ${section} ✓.\n\n` +
    `- item one\n- item two with 日本語\n\n`,
  // Mostly Japanese, with the same marks.
  japanese: (section) =>
    `## 第${section}節\n\n` +
    `これは**太字**と_斜体_と\`コード\`と[リンク](https://example.com/${section})のある段落です。` +
    `「引用」、バック\\スラッシュ、タブ\tと絵文字 😀 — ${section} ✓。\n\n` +
    `- 項目一\n- 日本語の項目二\n\n`
};

test(`a ${MEGABYTES} MB note across the bridge, ${ROUNDS} rounds`, async (t) => {
  const folder = path.join(t.home, 'Vault');
  fs.mkdirSync(folder, { recursive: true });
  const texts = {};
  for (const [kind, block] of Object.entries(NOTES)) {
    texts[kind] = note(MEGABYTES * 1024 * 1024, block);
    fs.writeFileSync(path.join(folder, `${kind}.md`), texts[kind]);
  }
  const vault = await t.resolves('vault_add', { name: 'Vault', path: folder, mode: 'edit', color: '#A78BFA' });
  await t.browser.setTimeout({ script: 300000 });

  const rounds = { latin: [], japanese: [] };
  for (let round = 1; round <= ROUNDS; round++) {
    for (const kind of Object.keys(NOTES)) {
      const result = await t.browser.executeAsync(
        (vaultId, relativePath, order, done) => {
          const q = window.__QUIVET__;
          const timings = {};
          let text;
          const steps = {
            read: async () => {
              const started = performance.now();
              const read = await q.invoke('file_read', { vaultId, relativePath });
              timings.read = performance.now() - started;
              timings.readAt = [performance.timeOrigin + started, performance.timeOrigin + started + timings.read];
              timings.length = read.length;
              text = read;
            },
            write: async () => {
              const content = text ?? (await q.invoke('file_read', { vaultId, relativePath }));
              text = content;
              const started = performance.now();
              await q.invoke('file_write', { vaultId, relativePath, content });
              timings.write = performance.now() - started;
              timings.writeAt = [performance.timeOrigin + started, performance.timeOrigin + started + timings.write];
            },
            reference: async () => {
              const content = text ?? (await q.invoke('file_read', { vaultId, relativePath }));
              text = content;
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
        `${kind}.md`,
        round % 2 ? ['read', 'write', 'reference'] : ['reference', 'write', 'read']
      );
      const { timings } = result;
      const label = `round ${round}, ${kind}`;
      if (!result.ok) console.log(`     ${label} failed: ${result.error}`);
      else if (timings.length !== texts[kind].length)
        console.log(`     ${label}: the note read back has ${timings.length} characters, not ${texts[kind].length}`);
      const failed = !result.ok || timings.length !== texts[kind].length;
      rounds[kind].push({
        read: failed ? NaN : timings.read,
        write: failed ? NaN : timings.write,
        reference: failed ? NaN : timings.reference
      });
      if (process.env.BENCH_DEBUG) console.log(JSON.stringify({ readAt: timings.readAt, writeAt: timings.writeAt }));
      const fmt = (value) => (Number.isFinite(value) ? `${value.toFixed(0)} ms` : 'n/a');
      console.log(`     ${label}: read ${fmt(timings.read)}, write ${fmt(timings.write)}, JSON round trip ${fmt(timings.reference)}`);
    }
  }
  for (const kind of Object.keys(NOTES)) {
    const pairs = (step) => rounds[kind].map((round) => ({ project: round[step], reference: round.reference }));
    const name = `bridge: ${MEGABYTES} MB note (${kind})`;
    figure(`${name} read ÷ in-page JSON round trip`, pairs('read'), { goal: 1.5, reference: 'JSON round trip' });
    figure(`${name} write ÷ in-page JSON round trip`, pairs('write'), { goal: 1.5, reference: 'JSON round trip' });
  }
});

// Opens a 1 MB note in the rich view of the real program and reports the time from the click
// that opens it to an editable view showing its last block. Run with:
//   e2e/run.sh build bench/editor/open_large_note.mjs
import fs from 'node:fs';
import path from 'node:path';
import { test } from '../../e2e/lib/harness.mjs';

const TARGET_BYTES = 1024 * 1024;
const RUNS = 3;

/** A note of ordinary Markdown: sections of headings, paragraphs, lists, quotes and code. */
function largeNote() {
  const parts = ['---\ntitle: Large note\ntags: [bench]\n---\n'];
  let size = parts[0].length;
  for (let section = 1; size < TARGET_BYTES; section++) {
    const block = [
      `## Section ${section}`,
      '',
      `Paragraph ${section} with **bold**, *italic*, \`code\` and a [link](notes/n${section}.md). `.repeat(4),
      '',
      `- first item of ${section}`,
      `- second item of ${section}`,
      `  - nested item of ${section}`,
      '',
      `> quoted line ${section}`,
      '',
      '```ts',
      `const value${section} = ${section};`,
      '```',
      '',
      ''
    ].join('\n');
    parts.push(block);
    size += block.length;
  }
  parts.push('## The end\n');
  return parts.join('\n');
}

const note = largeNote();
const results = [];

for (let run = 1; run <= RUNS; run++) {
  test(`open a ${(note.length / 1024 / 1024).toFixed(2)} MB note, run ${run}`, async (t) => {
    const folder = path.join(t.home, 'Vault');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'large.md'), note);
    const vault = await t.resolves('vault_add', { name: 'Vault', path: folder, mode: 'edit', color: '#A78BFA' });
    await t.browser.execute((vaultId) => {
      localStorage.setItem('quivet.ui.locale.v1', 'en');
      localStorage.setItem('quivet.empty-state.collapsed.files', '0');
      localStorage.setItem('quivet.files.recent.v1', JSON.stringify([{ vaultId, relativePath: 'large.md' }]));
    }, vault.id);
    await t.browser.refresh();
    await t.browser.$('[data-section="files"] button.row').waitForDisplayed({ timeout: 10000 });
    await t.browser.setTimeout({ script: 120000 });
    const elapsed = await t.browser.executeAsync((done) => {
      const started = performance.now();
      document.querySelector('[data-section="files"] button.row').click();
      const poll = () => {
        const rich = document.querySelector('[data-editor="blocknote"][contenteditable="true"]');
        const headings = rich ? rich.querySelectorAll('h2') : [];
        const last = headings.length ? headings[headings.length - 1].textContent : '';
        if (last === 'The end') {
          const mark = (name) => performance.getEntriesByName(name).pop()?.startTime ?? NaN;
          const read = mark('quivet:editor-read-end') - mark('quivet:editor-read-start');
          const create = mark('quivet:editor-created') - mark('quivet:editor-read-end');
          const mount = mark('quivet:editor-mounted') - mark('quivet:editor-created');
          done({
            total: Math.round(performance.now() - started),
            read: Math.round(read),
            create: Math.round(create),
            mount: Math.round(mount)
          });
        }
        else requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
    });
    results.push(elapsed.total);
    console.log(
      `     time to an editable view: ${elapsed.total} ms (reading the Markdown ${elapsed.read} ms, creating the editor ${elapsed.create} ms, mounting it ${elapsed.mount} ms)`
    );
    if (results.length === RUNS) {
      const sorted = [...results].sort((a, b) => a - b);
      console.log(`     median of ${RUNS}: ${sorted[Math.floor(RUNS / 2)]} ms`);
    }
  });
}

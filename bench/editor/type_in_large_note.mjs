// Types into a 100 KB note in the rich view of the real program and reports how long the
// keystrokes take to reach the screen, then checks that the typed text is saved. Run with:
//   e2e/run.sh build bench/editor/type_in_large_note.mjs
import fs from 'node:fs';
import path from 'node:path';
import { assert, test } from '../../e2e/lib/harness.mjs';

const TARGET_BYTES = 100 * 1024;
const TYPED = ' typed quickly';
const RICH = '[data-editor="blocknote"][contenteditable="true"]';

function note() {
  const parts = ['# First\n\nStart here\n'];
  let size = parts[0].length;
  for (let section = 1; size < TARGET_BYTES; section++) {
    const block = [
      `## Section ${section}`,
      '',
      `Paragraph ${section} with **bold**, *italic*, \`code\` and a [link](notes/n${section}.md). `.repeat(4).trimEnd(),
      '',
      `- first item of ${section}`,
      `- second item of ${section}`,
      '',
      ''
    ].join('\n');
    parts.push(block);
    size += block.length;
  }
  return parts.join('\n');
}

test(`type ${TYPED.length} characters into a ${Math.round(TARGET_BYTES / 1024)} KB note`, async (t) => {
  const folder = path.join(t.home, 'Vault');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'large.md');
  fs.writeFileSync(file, note());
  const vault = await t.resolves('vault_add', { name: 'Vault', path: folder, mode: 'edit', color: '#A78BFA' });
  await t.browser.execute((vaultId) => {
    localStorage.setItem('quivet.ui.locale.v1', 'en');
    localStorage.setItem('quivet.empty-state.collapsed.files', '0');
    localStorage.setItem('quivet.files.recent.v1', JSON.stringify([{ vaultId, relativePath: 'large.md' }]));
  }, vault.id);
  await t.browser.refresh();
  const row = await t.browser.$('[data-section="files"] button.row');
  await row.waitForDisplayed({ timeout: 10000 });
  await row.click();
  await t.browser.$(RICH).waitForDisplayed({ timeout: 60000 });
  await t.browser.execute((css) => {
    const target = document.querySelector(`${css} p`);
    target.closest('[contenteditable="true"]').focus();
    const range = document.createRange();
    range.selectNodeContents(target);
    range.collapse(false);
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(range);
  }, RICH);
  const started = Date.now();
  await t.browser.keys(TYPED);
  await t.browser.waitUntil(
    () => t.browser.execute((css) => document.querySelector(`${css} p`).textContent, RICH).then((text) => text.endsWith(TYPED)),
    { timeout: 120000, interval: 20 }
  );
  const elapsed = Date.now() - started;
  console.log(`     ${TYPED.length} keystrokes on screen after ${elapsed} ms (${Math.round(elapsed / TYPED.length)} ms each)`);
  await t.browser.waitUntil(() => fs.readFileSync(file, 'utf8').includes(`Start here${TYPED}`), { timeout: 30000 });
  assert.ok(fs.readFileSync(file, 'utf8').startsWith(`# First\n\nStart here${TYPED}\n`));
});

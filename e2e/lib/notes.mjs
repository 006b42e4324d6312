// Shared steps of the note scenarios.
import fs from 'node:fs';
import path from 'node:path';

/**
 * Writes note.md with `text` into a new vault folder, registers it, lists it first among the
 * launch screen's recent files (English interface) and opens it from there. Returns the file.
 */
export async function openNoteFromRecentFiles(t, text) {
  const folder = path.join(t.home, 'Vault');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'note.md');
  fs.writeFileSync(file, text);
  const vault = await t.resolves('vault_add', { name: 'Vault', path: folder, mode: 'edit', color: '#A78BFA' });
  await t.browser.execute((vaultId) => {
    localStorage.setItem('quivet.ui.locale.v1', 'en');
    localStorage.setItem('quivet.empty-state.collapsed.files', '0');
    localStorage.setItem('quivet.files.recent.v1', JSON.stringify([{ vaultId, relativePath: 'note.md' }]));
  }, vault.id);
  await t.browser.refresh();
  const row = await t.browser.$('[data-section="files"] button.row');
  await row.waitForDisplayed({ timeout: 10000 });
  await row.click();
  return file;
}

// Shared steps of the note scenarios.
import fs from 'node:fs';
import path from 'node:path';

// The note's rich editor. The page also runs the editor once, hidden, before the first note opens
// (its element marked data-warm-up): that element is never the note's.
export const NOTE_EDITOR = '[data-editor="blocknote"]:not([data-warm-up])';
/** The note's editable rich view. */
export const RICH = `${NOTE_EDITOR}[contenteditable="true"]`;

/**
 * Writes `relativePath` (note.md unless given) with `text` into a new vault folder (HOME/Vault
 * unless given), registers it, lists it first among the launch screen's recent files (English
 * interface) and opens it from there. Returns the file.
 */
export async function openNoteFromRecentFiles(t, text, relativePath = 'note.md', folder = path.join(t.home, 'Vault')) {
  const file = path.join(folder, relativePath);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
  const vault = await t.resolves('vault_add', { name: 'Vault', path: folder, mode: 'edit', color: '#A78BFA' });
  await t.browser.execute(
    (vaultId, relativePath) => {
      localStorage.setItem('quivet.ui.locale.v1', 'en');
      localStorage.setItem('quivet.empty-state.collapsed.files', '0');
      localStorage.setItem('quivet.files.recent.v1', JSON.stringify([{ vaultId, relativePath }]));
    },
    vault.id,
    relativePath
  );
  await t.browser.refresh();
  const row = await t.browser.$('[data-section="files"] button.row');
  await row.waitForDisplayed({ timeout: 10000 });
  await row.click();
  return file;
}

/** Opens note.md with `text` as above, then switches to the source view. Returns the file and its text area. */
export async function openNoteInSource(t, text) {
  const file = await openNoteFromRecentFiles(t, text);
  await t.browser.$(NOTE_EDITOR).waitForExist({ timeout: 10000 });
  await t.browser.execute(() => window.dispatchEvent(new CustomEvent('app:toggleEditorMode')));
  const editor = await t.browser.$('textarea.source');
  await editor.waitForDisplayed({ timeout: 10000 });
  await watchingVault(t);
  return { file, editor };
}

/** Waits until the page watches a vault (the first one unless given) for changes made outside. */
export async function watchingVault(t, vaultId) {
  const id = vaultId ?? (await t.resolves('config_load')).vaults[0].id;
  await t.browser.waitUntil(
    () => t.browser.execute((id) => performance.getEntriesByName('quivet:watching').some((mark) => mark.detail?.vaultId === id), id),
    { timeout: 10000, timeoutMsg: `the page never watched vault ${id}` },
  );
}

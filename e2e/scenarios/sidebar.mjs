// The sidebar's file actions with the real program: notes and folders are created from the files
// menu, a note that two others link to is renamed with "Update links", moved into a folder with
// "Move to…" and deleted after confirmation; a read-only vault offers no file actions.
import fs from 'node:fs';
import path from 'node:path';
import { assert, test } from '../lib/harness.mjs';

/** Registers a vault folder holding `files`, shows the page in `locale` and selects the vault. */
async function openVault(t, name, files, mode = 'edit', locale = 'en') {
  const folder = path.join(t.home, name);
  for (const [relative, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, relative)), { recursive: true });
    fs.writeFileSync(path.join(folder, relative), text);
  }
  await t.resolves('vault_add', { name, path: folder, mode, color: '#A78BFA' });
  await selectVault(t, name, locale);
  await (await t.browser.$('[role="tree"]')).waitForDisplayed({ timeout: 10000 });
  return folder;
}

/** Shows the page in `locale` and selects the registered vault `name`. */
async function selectVault(t, name, locale) {
  await t.browser.execute((chosen) => localStorage.setItem('quivet.ui.locale.v1', chosen), locale);
  await t.browser.refresh();
  const vaultRow = await t.browser.$(`button.select*=${name}`);
  await vaultRow.waitForDisplayed({ timeout: 10000 });
  await vaultRow.click();
}

const row = (t, relativePath) => t.browser.$(`[role="treeitem"][data-path="${relativePath}"]`);

async function waitFor(t, condition, message) {
  await t.browser.waitUntil(condition, { timeout: 8000, timeoutMsg: message });
}

async function menuItem(t, label) {
  const item = await t.browser.$(`[role="menuitem"]=${label}`);
  await item.waitForDisplayed({ timeout: 5000 });
  return item;
}

async function typeInField(t, text) {
  const field = await t.browser.$('[role="tree"] input');
  await field.waitForDisplayed({ timeout: 5000 });
  await t.browser.execute(() => document.activeElement?.select?.());
  await t.browser.keys(text);
  await t.browser.keys('Enter');
}

async function answerLinkQuestion(t, label) {
  const dialog = await t.browser.$('[role="dialog"][aria-label="Update links?"]');
  await dialog.waitForDisplayed({ timeout: 8000 });
  await (await dialog.$(`button=${label}`)).click();
  await dialog.waitForDisplayed({ reverse: true, timeout: 5000 });
}

test('files are created, renamed with their links, moved and deleted from the sidebar', async (t) => {
  const folder = await openVault(t, 'Vault', {
    'target.md': '# Target\n',
    'one.md': 'See [the target](target.md#intro).\n',
    'notes/two.md': 'Also [here](../target.md).\n',
  });
  const disk = (relative) => path.join(folder, relative);
  // Empty folders show only with every file listed.
  await (await t.browser.$('button[role="switch"]*=Show all files')).click();

  await (await t.browser.$('button[aria-label="File actions"]')).click();
  await (await menuItem(t, 'New file')).click();
  await typeInField(t, 'fresh');
  await waitFor(t, () => fs.existsSync(disk('fresh.md')), 'fresh.md was never created');

  await (await t.browser.$('[role="tree"]')).click({ x: 2, y: 2 });
  await (await t.browser.$('button[aria-label="File actions"]')).click();
  await (await menuItem(t, 'New folder')).click();
  await typeInField(t, 'box');
  await waitFor(t, () => fs.existsSync(disk('box')) && fs.statSync(disk('box')).isDirectory(), 'box was never created');

  const target = await row(t, 'target.md');
  await target.waitForDisplayed({ timeout: 5000 });
  await target.click();
  await t.browser.keys('F2');
  await typeInField(t, 'renamed');
  await answerLinkQuestion(t, 'Update links');
  await waitFor(t, () => fs.existsSync(disk('renamed.md')) && !fs.existsSync(disk('target.md')), 'the note was not renamed');
  await waitFor(
    t,
    () => fs.readFileSync(disk('one.md'), 'utf8').includes('(renamed.md#intro)'),
    `one.md holds ${fs.readFileSync(disk('one.md'), 'utf8')}`,
  );
  assert.equal(fs.readFileSync(disk('notes/two.md'), 'utf8'), 'Also [here](../renamed.md).\n');

  const renamed = await row(t, 'renamed.md');
  await renamed.waitForDisplayed({ timeout: 5000 });
  await renamed.click({ button: 'right' });
  await (await menuItem(t, 'Move to…')).click();
  const picker = await t.browser.$('[role="dialog"][aria-label="Move to…"]');
  await picker.waitForDisplayed({ timeout: 5000 });
  await (await picker.$('[role="option"]=box')).click();
  await answerLinkQuestion(t, 'Update links');
  await waitFor(t, () => fs.existsSync(disk('box/renamed.md')), 'the note was not moved into box');
  assert.equal(fs.readFileSync(disk('notes/two.md'), 'utf8'), 'Also [here](../box/renamed.md).\n');

  const box = await row(t, 'box');
  await box.click();
  const moved = await row(t, 'box/renamed.md');
  await moved.waitForDisplayed({ timeout: 5000 });
  await moved.click({ button: 'right' });
  await (await menuItem(t, 'Delete')).click();
  const confirm = await t.browser.$('[role="dialog"][aria-label="Delete renamed.md"]');
  await confirm.waitForDisplayed({ timeout: 5000 });
  assert.equal(fs.existsSync(disk('box/renamed.md')), true);
  await (await confirm.$('button=Delete')).click();
  await waitFor(t, () => !fs.existsSync(disk('box/renamed.md')), 'the note was not deleted');
});

test("a rename onto a taken name is refused in the user's language and moves nothing", async (t) => {
  const folder = await openVault(t, 'Carnet', { 'kept.md': '# Kept\n', 'taken.md': '# Taken\n' }, 'edit', 'fr');
  const kept = await row(t, 'kept.md');
  await kept.waitForDisplayed({ timeout: 5000 });
  await kept.click();
  await t.browser.keys('F2');
  await typeInField(t, 'taken');
  const error = await t.browser.$('[role="tree"] .error');
  await error.waitForDisplayed({ timeout: 8000, timeoutMsg: 'the refused rename showed no error' });
  // The system's own words ("A file already exists at: …") stay out of a French screen.
  assert.equal(await t.browser.execute((element) => element.textContent, error), 'Un élément de ce nom existe déjà.');
  assert.equal(fs.readFileSync(path.join(folder, 'kept.md'), 'utf8'), '# Kept\n');
  assert.equal(fs.readFileSync(path.join(folder, 'taken.md'), 'utf8'), '# Taken\n');
});

test("a vault whose folder is gone says so in the user's language", async (t) => {
  const folder = path.join(t.home, 'Parti');
  fs.mkdirSync(folder);
  await t.resolves('vault_add', { name: 'Parti', path: folder, mode: 'edit', color: '#A78BFA' });
  fs.rmSync(folder, { recursive: true });
  await selectVault(t, 'Parti', 'fr');
  const error = await t.browser.$('.scan-error');
  await error.waitForDisplayed({ timeout: 8000, timeoutMsg: 'the missing folder showed no error' });
  assert.equal(await t.browser.execute((element) => element.textContent, error), "Le fichier ou le dossier n'existe pas.");
});

test('a read-only vault offers no file actions', async (t) => {
  await openVault(t, 'Archive', { 'kept.md': '# Kept\n' }, 'readonly');
  const kept = await row(t, 'kept.md');
  await kept.waitForDisplayed({ timeout: 5000 });
  assert.equal(await kept.getAttribute('draggable'), 'false');
  await kept.click({ button: 'right' });
  assert.equal(await (await t.browser.$('[role="menu"]')).isExisting(), false);

  await (await t.browser.$('button[aria-label="File actions"]')).click();
  const items = await t.browser.$$('[role="menuitem"]');
  assert.equal(items.length, 3);
  for (const item of items) assert.equal(await item.getAttribute('aria-disabled'), 'true');
});

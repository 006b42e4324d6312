// The command palette, the key map and the help page with the real program: shortcuts typed as
// a user would, on a small vault in English.
import fs from 'node:fs';
import path from 'node:path';
import { assert, test } from '../lib/harness.mjs';
import { openNoteFromRecentFiles, watchingVault, NOTE_EDITOR } from '../lib/notes.mjs';

/** note.md open, beside a note with a title in a folder and one with several lines. */
async function openVault(t, noteText = 'Start here.\n') {
  const folder = path.join(t.home, 'Vault');
  fs.mkdirSync(path.join(folder, 'ideas'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'ideas', 'idea.md'), '# The Big Idea\n\nText.\n');
  fs.writeFileSync(path.join(folder, 'lines.md'), 'one\ntwo\nthree\nneedle in line four\nfive\n');
  const file = await openNoteFromRecentFiles(t, noteText);
  await t.browser.$(NOTE_EDITOR).waitForExist({ timeout: 10000 });
  // The vault is watched once its listing is in, which the palette's file list reads.
  await watchingVault(t);
  return { folder, file };
}

async function palette(t) {
  const dialog = await t.browser.$('[role="dialog"][aria-label="Command palette"]');
  await dialog.waitForDisplayed({ timeout: 10000 });
  return dialog;
}

// Typed into the focused field one key at a time: a string of keys loses a doubled letter.
async function type(t, text) {
  for (const key of text) await t.browser.keys(key);
}

/** Closed, or fading out: a leaving frame is inert at once, and its fade can end late under load. */
async function waitClosed(t, selector) {
  await t.browser.waitUntil(
    () => t.browser.execute((css) => {
      const node = document.querySelector(css);
      return !node || node.closest('[inert]') !== null;
    }, selector),
    { timeout: 8000, timeoutMsg: `${selector} stayed open` }
  );
}

const headers = (t) =>
  t.browser.execute(() => [...document.querySelectorAll('.palette-list .palette-header')].map((node) => node.textContent.trim()));

test('Ctrl+K lists the command groups, and "@idea" switches to the files', async (t) => {
  await openVault(t);
  await t.browser.keys(['Control', 'k']);
  const dialog = await palette(t);
  assert.equal(await dialog.getAttribute('data-mode'), 'command');
  assert.deepEqual(await headers(t), ['File', 'View', 'Vault', 'Tabs', 'Settings', 'Help']);
  await type(t, '@idea');
  await t.browser.waitUntil(async () => (await dialog.getAttribute('data-mode')) === 'file', { timeout: 8000 });
  assert.equal(await t.browser.$('.palette-input').getValue(), 'idea');
  const row = await t.browser.$('.palette-row[aria-selected="true"]');
  await row.waitForDisplayed({ timeout: 10000 });
  assert.equal(await row.getAttribute('data-path'), 'ideas/idea.md');
  await t.browser.keys('Enter');
  await t.browser.waitUntil(
    async () => (await t.browser.execute(() => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent ?? '')).includes('idea.md'),
    { timeout: 10000, timeoutMsg: 'the chosen note did not become the active tab' }
  );
});

test('Ctrl+Shift+F searches the vault and Enter opens the note at the hit line', async (t) => {
  await openVault(t);
  await t.browser.keys(['Control', 'Shift', 'f']);
  const dialog = await palette(t);
  assert.equal(await dialog.getAttribute('data-mode'), 'search');
  await type(t, 'needle');
  const hit = await t.browser.$('.palette-row[data-path="lines.md"]');
  await hit.waitForDisplayed({ timeout: 10000 });
  assert.equal(await hit.getAttribute('data-line'), '4');
  assert.equal(await t.browser.$('.palette-row[data-path="lines.md"] mark').getText(), 'needle');
  await t.browser.keys('Enter');
  await t.browser.waitUntil(
    async () =>
      t.browser.execute(() => {
        const area = document.querySelector('textarea.source');
        if (!area || !area.value.startsWith('one')) return false;
        return area.value.slice(0, area.selectionStart).split('\n').length === 4;
      }),
    { timeout: 10000, timeoutMsg: 'the source view did not land on line 4 of lines.md' }
  );
});

test('Ctrl+L inserts a link to the picked note with its title', async (t) => {
  const { file } = await openVault(t, 'Link: \n');
  // Put the caret at the end of the note's text.
  const paragraph = await t.browser.$(`${NOTE_EDITOR} [data-content-type="paragraph"]`);
  await paragraph.click();
  await t.browser.keys('End');
  await t.browser.keys(['Control', 'l']);
  const dialog = await palette(t);
  assert.equal(await dialog.getAttribute('data-mode'), 'linkFile');
  const listed = await t.browser.execute(() => [...document.querySelectorAll('.palette-row')].map((row) => row.dataset.path));
  assert.ok(!listed.includes('note.md'), 'the open note is not offered');
  await type(t, 'idea');
  await t.browser.$('.palette-row[data-path="ideas/idea.md"]').waitForDisplayed({ timeout: 10000 });
  await t.browser.keys('Enter');
  await t.browser.waitUntil(() => fs.readFileSync(file, 'utf8').includes('[The Big Idea](ideas/idea.md)'), {
    timeout: 8000,
    timeoutMsg: `the note holds ${JSON.stringify(fs.readFileSync(file, 'utf8'))}`,
  });
});

test('the help page opens from the launch screen, searches, and Escape twice closes it', async (t) => {
  await t.browser.execute(() => localStorage.setItem('quivet.ui.locale.v1', 'en'));
  await t.browser.refresh();
  const card = await t.browser.$('button.card*=How Quivet works');
  await card.waitForDisplayed({ timeout: 10000 });
  await card.click();
  const page = await t.browser.$('[role="dialog"][aria-label="How Quivet works"]');
  await page.waitForDisplayed({ timeout: 10000 });
  const sections = () => t.browser.execute(() => [...document.querySelectorAll('.help-section')].map((node) => node.dataset.sectionId));
  assert.equal((await sections()).length, 14);
  const search = await t.browser.$('input[aria-label="Search help"]');
  await search.click();
  await type(t, 'palette');
  await t.browser.waitUntil(async () => (await sections()).length < 14, { timeout: 8000 });
  assert.ok((await sections()).includes('palette'));
  assert.ok((await t.browser.$$('mark.help-hit')).length > 0);
  await t.browser.keys('Escape');
  await t.browser.waitUntil(async () => (await search.getValue()) === '', { timeout: 8000 });
  assert.ok(await page.isDisplayed());
  assert.equal((await sections()).length, 14);
  await t.browser.keys('Escape');
  await waitClosed(t, '.help-page');
});

test('the launch screen shortcut rows run their commands', async (t) => {
  await t.browser.execute(() => {
    localStorage.setItem('quivet.ui.locale.v1', 'en');
    localStorage.setItem('quivet.empty-state.collapsed.shortcuts', '0');
  });
  await t.browser.refresh();
  const row = await t.browser.$('[data-section="shortcuts"]').$('button*=Command palette');
  await row.waitForDisplayed({ timeout: 10000 });
  assert.equal(await row.isEnabled(), true);
  await row.click();
  const dialog = await palette(t);
  assert.equal(await dialog.getAttribute('data-mode'), 'command');
  await t.browser.keys('Escape');
  await waitClosed(t, '.palette-backdrop');
});

test('zoom keys step the editor scale, with and without Shift, and Ctrl+0 resets it', async (t) => {
  await openVault(t);
  const bodyText = () => t.browser.execute(() => document.body.innerText);
  await t.browser.keys(['Control', '=']);
  await t.browser.waitUntil(async () => /Zoom 110%/.test(await bodyText()), { timeout: 8000, timeoutMsg: 'no zoom toast after Ctrl+=' });
  await t.browser.keys(['Control', 'Shift', '=']);
  await t.browser.waitUntil(async () => /Zoom 120%/.test(await bodyText()), { timeout: 8000, timeoutMsg: 'Ctrl+Shift+= did not zoom in' });
  await t.browser.keys(['Control', '0']);
  await t.browser.waitUntil(async () => /Zoom 100%/.test(await bodyText()), { timeout: 8000, timeoutMsg: 'Ctrl+0 did not reset' });
});

test('the Agent access page documentation link closes settings and opens the help at its section', async (t) => {
  await t.browser.execute(() => localStorage.setItem('quivet.ui.locale.v1', 'en'));
  await t.browser.refresh();
  await t.browser.$('button.card*=How Quivet works').waitForDisplayed({ timeout: 10000 });
  await t.browser.keys(['Control', 'k']);
  await palette(t);
  await type(t, 'agent access');
  const row = await t.browser.$('.palette-row[data-command-id="settings.open.mcp"]');
  await row.waitForDisplayed({ timeout: 10000 });
  await row.click();
  const link = await t.browser.$('button=Documentation →');
  await link.waitForDisplayed({ timeout: 10000 });
  await link.click();
  const current = await t.browser.$('.help-toc [aria-current="true"]');
  await current.waitForDisplayed({ timeout: 10000 });
  assert.equal(await current.getText(), 'Agent access');
  const settingsOpen = await t.browser.execute(() => document.querySelector('.body')?.classList.contains('settings-open'));
  assert.equal(settingsOpen, false);
});

// Notes in tabs with the real program: a vault is registered, a note is opened from the launch
// screen's recent files, typed into, saved after the autosave delay, and changed from outside
// with and without unsaved edits.
import fs from 'node:fs';
import { assert, test } from '../lib/harness.mjs';
import { openNoteInSource } from '../lib/notes.mjs';

const AUTOSAVE_MS = 1500;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function editorText(t) {
  return t.browser.execute(() => document.querySelector('textarea.source')?.value ?? null);
}

async function toastTexts(t) {
  return t.browser.execute(() => document.body.innerText);
}

test('typed text reaches the disk after the autosave delay', async (t) => {
  const { file, editor } = await openNoteInSource(t, '# Start\n');
  await editor.click();
  await t.browser.execute(() => {
    const area = document.querySelector('textarea.source');
    area.setSelectionRange(area.value.length, area.value.length);
  });
  await editor.addValue('typed here');
  assert.equal(fs.readFileSync(file, 'utf8'), '# Start\n');
  await t.browser.waitUntil(() => fs.readFileSync(file, 'utf8') === '# Start\ntyped here', {
    timeout: AUTOSAVE_MS + 3000,
    timeoutMsg: `the note on disk holds ${JSON.stringify(fs.readFileSync(file, 'utf8'))}`,
  });
});

test('an outside change of a clean note reloads it and says so', async (t) => {
  const { file } = await openNoteInSource(t, 'before\n');
  fs.writeFileSync(file, 'changed outside\n');
  await t.browser.waitUntil(async () => (await editorText(t)) === 'changed outside\n', {
    timeout: 5000,
    timeoutMsg: 'the tab never took the outside text',
  });
  assert.match(await toastTexts(t), /Reloaded from disk/);
});

test('an outside change under unsaved edits shows the conflict and is not overwritten', async (t) => {
  const { file, editor } = await openNoteInSource(t, 'before\n');
  await editor.click();
  await editor.addValue('mine ');
  fs.writeFileSync(file, 'theirs\n');
  const banner = await t.browser.$('[role="alert"][aria-label="File sync conflict"]');
  await banner.waitForDisplayed({ timeout: 5000 });
  assert.match(await banner.getText(), /This file changed on disk since your last edit\./);
  await sleep(AUTOSAVE_MS + 1000);
  assert.equal(fs.readFileSync(file, 'utf8'), 'theirs\n');
  assert.match(await editorText(t), /mine /);
});

test('closing the window right after typing writes the edit first', async (t) => {
  const { file, editor } = await openNoteInSource(t, 'start\n');
  await editor.click();
  await editor.addValue('last words ');
  await t.send('plugin:window|close');
  assert.equal(await t.waitForExit(), 0);
  assert.match(fs.readFileSync(file, 'utf8'), /last words /);
});

// Pictures in the rich view of the real program: a pasted bitmap is stored in the assets folder
// beside its note and shows; undoing the paste deletes the file about five seconds later; a
// picture that is missing on disk shows the placeholder.
import fs from 'node:fs';
import path from 'node:path';
import { assert, test } from '../lib/harness.mjs';
import { eventually } from '../lib/files.mjs';
import { openNoteFromRecentFiles, RICH } from '../lib/notes.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A vault holding notes/idea.md with `text`, opened from the launch screen's recent files. */
async function openNote(t, text) {
  const note = await openNoteFromRecentFiles(t, text, 'notes/idea.md');
  await t.browser.$(RICH).waitForDisplayed({ timeout: 10000 });
  return { folder: path.join(t.home, 'Vault'), note };
}

/** The first picture of the rich view once it has loaded: its source kind and natural size. */
async function shownPicture(t, selector) {
  return t.browser.waitUntil(
    () =>
      t.browser.execute((css) => {
        const img = document.querySelector(css);
        if (!img || !img.complete || !img.getAttribute('src')) return false;
        return { src: img.getAttribute('src').slice(0, 30), width: img.naturalWidth, height: img.naturalHeight };
      }, selector),
    { timeout: 10000, timeoutMsg: `no loaded picture at ${selector}` }
  );
}

test('a pasted bitmap is stored beside its note, shows, and is deleted again after an undo', async (t) => {
  const { folder, note } = await openNote(t, 'First line\n');
  // A clipboard bitmap has no file name of its own: the stored name gets its extension from the type.
  await t.browser.execute(async () => {
    const paragraph = document.querySelector('[data-editor="blocknote"]:not([data-warm-up]) p');
    paragraph.closest('[contenteditable="true"]').focus();
    const range = document.createRange();
    range.selectNodeContents(paragraph);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    const canvas = document.createElement('canvas');
    canvas.width = 48;
    canvas.height = 32;
    const context = canvas.getContext('2d');
    context.fillStyle = '#3a7bd5';
    context.fillRect(0, 0, 48, 32);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const data = new DataTransfer();
    data.items.add(new File([blob], 'image', { type: 'image/png' }));
    paragraph.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
  const stored = path.join(folder, 'notes', 'assets', 'image.png');
  await eventually(() => fs.existsSync(stored), 'the pasted picture never reached notes/assets/image.png');
  assert.deepEqual([...fs.readFileSync(stored).subarray(1, 4)].map((byte) => String.fromCharCode(byte)).join(''), 'PNG');
  const shown = await shownPicture(t, `${RICH} img.bn-visual-media`);
  assert.ok(shown.src.startsWith('data:image/png;base64,'), JSON.stringify(shown));
  assert.equal(shown.width, 48);
  await eventually(() => fs.readFileSync(note, 'utf8').includes('(assets/image.png)'), 'the note never linked the picture', 8000);

  await t.browser.execute(() => document.querySelector('[data-editor="blocknote"]:not([data-warm-up])').focus());
  await t.browser.keys(['Control', 'z']);
  await eventually(
    () => t.browser.execute(() => !document.querySelector('[data-editor="blocknote"]:not([data-warm-up]) img.bn-visual-media[src^="data:image/png"]')),
    'the undo left the picture on screen'
  );
  const undoneAt = Date.now();
  await sleep(2500);
  assert.ok(fs.existsSync(stored), 'the picture was deleted before its grace period ended');
  await eventually(() => !fs.existsSync(stored), 'the removed picture was never deleted', 12000);
  const after = (Date.now() - undoneAt) / 1000;
  assert.ok(after >= 4, `deleted after ${after} s`);
});

test('a picture missing on disk shows the placeholder', async (t) => {
  await openNote(t, 'Before\n\n![gone](assets/missing.png)\n\nAfter\n');
  const shown = await shownPicture(t, `${RICH} img.bn-visual-media`);
  assert.ok(shown.src.startsWith('data:image/svg+xml;utf8,'), JSON.stringify(shown));
  assert.equal(shown.width, 220);
  assert.equal(shown.height, 140);
});

// Notes whose line ends are not LF, and raw Markdown, in the real program: a key typed into the
// source view of a CRLF note changes only that byte on disk, and erasing it gives the file back
// byte for byte; raw HTML in the rich view is edited as its source the same way.
import fs from 'node:fs';
import { assert, test } from '../lib/harness.mjs';
import { openNoteFromRecentFiles, openNoteInSource, RICH } from '../lib/notes.mjs';

const AUTOSAVE_MS = 1500;

// A note written elsewhere, the way a README looks, with CRLF line ends.
const README = [
  'Project',
  '=======',
  '',
  'A tool that does one thing.  ',
  'It wraps its lines at seventy columns',
  'and uses setext headings.',
  '',
  '* install it',
  '* run `tool --help`',
  '',
  '    $ tool file',
  '',
  '[site]: https://example.com',
  ''
].join('\r\n');

async function diskBecomes(t, file, expected, what) {
  await t.browser.waitUntil(() => fs.readFileSync(file, 'latin1') === expected, {
    timeout: AUTOSAVE_MS + 8000,
    timeoutMsg: `${what}: the note on disk holds ${JSON.stringify(fs.readFileSync(file, 'latin1'))}`
  });
}

/** Puts the source view's caret after the first `marker` of what the text area shows. */
async function caretAfter(t, marker) {
  await t.browser.execute((marker) => {
    const area = document.querySelector('textarea.source');
    const at = area.value.indexOf(marker) + marker.length;
    area.focus();
    area.setSelectionRange(at, at);
  }, marker);
}

test('one letter typed into the source view of a CRLF note changes only that byte, and erasing it restores the file', async (t) => {
  const { file, editor } = await openNoteInSource(t, README);
  await editor.click();
  await caretAfter(t, 'seventy');
  await t.browser.keys('Z');
  await diskBecomes(t, file, README.replace('seventy', 'seventyZ'), 'after the letter');
  await t.browser.keys('Backspace');
  await diskBecomes(t, file, README, 'after erasing it');
});

test('raw HTML in the rich view is edited as its source and the file changes only by the letter', async (t) => {
  const note = 'Intro\r\n\r\n<div align="center">\r\n  <b>Logo</b>\r\n</div>\r\n\r\nEnd\r\n';
  const file = await openNoteFromRecentFiles(t, note);
  const raw = await t.browser.$(`${RICH} .qv-raw-block`);
  await raw.waitForDisplayed({ timeout: 10000 });
  await raw.click();
  await t.browser.keys('End');
  await t.browser.keys('Q');
  await t.browser.waitUntil(() => fs.readFileSync(file, 'latin1').includes('Q'), {
    timeout: AUTOSAVE_MS + 8000,
    timeoutMsg: `the letter never reached the disk: ${JSON.stringify(fs.readFileSync(file, 'latin1'))}`
  });
  const saved = fs.readFileSync(file, 'latin1');
  assert.equal(saved.replace('Q', ''), note);
  const at = saved.indexOf('Q');
  assert.ok(at > note.indexOf('<div') && at <= note.indexOf('</div>') + 6, `the letter landed at ${at}: ${JSON.stringify(saved)}`);
});

// Markdown notes nobody here wrote, opened as a new user would: the READMEs of the packages this
// suite itself installs (pinned by its lockfile), copied into a fresh vault, plus CRLF copies.
// With real keys: opening writes nothing; Ctrl+End then one letter saves exactly that letter at
// the end; one letter typed into the source view of a CRLF note changes only that byte; and undo
// gives back the note's own bytes, in both views; find in the source view selects its match.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { assert, skip, test } from '../lib/harness.mjs';
import { openNoteFromRecentFiles, RICH } from '../lib/notes.mjs';

const AUTOSAVE_MS = 1500;
const modules = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'node_modules');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Chosen for their shapes: how each one ends matters most to Ctrl+End.
const NOTES = [
  ['pac-proxy-agent', 'code fences, ends with a reference definition'],
  ['socks-proxy-agent', 'ends inside a code fence, without a final line end'],
  ['locate-app', 'emoji, HTML blocks and images, ends with an HTML comment'],
  ['grapheme-splitter', 'written with CRLF line ends, ends with blank lines'],
  ['yauzl', 'a long one ending in a nested list'],
];
const CRLF_COPIES = ['pac-proxy-agent', 'locate-app'];

const bytes = (file) => fs.readFileSync(file, 'latin1');
const crlf = (text) => text.replace(/\r?\n/g, '\r\n');

/** Where one letter was inserted into `original` to give `saved`, or -1 when that is not what happened. */
function insertedAt(original, saved) {
  if (saved.length !== original.length + 1) return -1;
  let at = 0;
  while (at < original.length && original[at] === saved[at]) at++;
  return saved.slice(0, at) + saved.slice(at + 1) === original ? at : -1;
}

/** The offset in `note` of the place `shown` characters into the source view's text (a CRLF is one there). */
function noteOffset(note, shown) {
  let index = 0;
  for (let count = 0; count < shown && index < note.length; count++) index += note.startsWith('\r\n', index) ? 2 : 1;
  return index;
}

async function diskBecomes(t, file, check, what) {
  await t.browser.waitUntil(() => check(bytes(file)), {
    timeout: AUTOSAVE_MS + 15000,
    timeoutMsg: `${what}: the note on disk ends with ${JSON.stringify(bytes(file).slice(-120))}`,
  });
}

const cases = [
  ...NOTES.map(([name, shape]) => ({ name, shape, crlfCopy: false })),
  ...CRLF_COPIES.map((name) => ({ name, shape: 'a CRLF copy', crlfCopy: true })),
];

for (const { name, shape, crlfCopy } of cases) {
  test(`${name} README (${shape}): opening writes nothing, Ctrl+End and a letter land at the end, undo restores it`, async (t) => {
    const source = path.join(modules, name, 'README.md');
    if (!fs.existsSync(source)) skip(`${source} is not installed`);
    const found = fs.readFileSync(source, 'latin1');
    const original = crlfCopy ? crlf(found) : found;
    const relative = `${name}${crlfCopy ? '.crlf' : ''}.md`;
    const file = await openNoteFromRecentFiles(t, Buffer.from(original, 'latin1'), relative);
    await t.browser.$(RICH).waitForDisplayed({ timeout: 10000 });
    const opened = fs.statSync(file).mtimeMs;
    await sleep(AUTOSAVE_MS + 1000);
    assert.equal(fs.statSync(file).mtimeMs, opened, 'opening wrote the note');
    assert.equal(bytes(file), original, 'opening changed the note');

    // Rich view: Ctrl+End then a letter, with no pause between them.
    await t.browser.execute((css) => document.querySelector(css).focus(), RICH);
    await t.browser.action('key').down('\uE009').down('\uE010').up('\uE010').up('\uE009').down('Z').up('Z').perform();
    await diskBecomes(t, file, (saved) => saved !== original, 'the letter typed after Ctrl+End was never saved');
    const saved = bytes(file);
    const at = insertedAt(original, saved);
    assert.ok(at >= 0, `more than the letter changed: ${JSON.stringify(saved.slice(-200))}`);
    // After the letter may follow only line ends, blank lines and the last block's closing fence.
    const rest = original.slice(at);
    assert.match(rest, /^\s*(?:(?:```|~~~)\s*)?$/, `the letter landed ${rest.length} bytes before the end, before ${JSON.stringify(rest.slice(0, 80))}`);
    await t.browser.keys(['Control', 'z']);
    await diskBecomes(t, file, (now) => now === original, 'undo in the rich view did not restore the note');

    if (!original.includes('\r')) return;
    // Source view of a CRLF note: the caret is put at the end of a line some way down, with keys.
    await t.browser.execute(() => window.dispatchEvent(new CustomEvent('app:toggleEditorMode')));
    const area = await t.browser.$('textarea.source');
    await area.waitForDisplayed({ timeout: 10000 });
    await area.click();
    await t.browser.keys(['Control', 'Home']);
    for (let line = 0; line < 5; line++) await t.browser.keys('ArrowDown');
    await t.browser.keys('End');
    const caret = await t.browser.execute(() => document.querySelector('textarea.source').selectionStart);
    // The caret counts UTF-16 units of the area's text; the file is UTF-8 with CRLF line ends.
    const text = Buffer.from(original, 'latin1').toString('utf8');
    const where = Buffer.byteLength(text.slice(0, noteOffset(text, caret)), 'utf8');
    await t.browser.keys('Q');
    const wanted = original.slice(0, where) + 'Q' + original.slice(where);
    await diskBecomes(t, file, (now) => now !== original, 'the letter typed in the source view was never saved');
    const typed = bytes(file);
    assert.equal(insertedAt(original, typed), where, `the source view saved ${JSON.stringify(typed.slice(Math.max(0, where - 80), where + 80))}`);
    await t.browser.keys(['Control', 'z']);
    await diskBecomes(t, file, (now) => now === original, 'undo in the source view did not restore the note');
    // Redo brings the letter back, at the same place.
    await t.browser.keys(['Control', 'Shift', 'z']);
    await diskBecomes(t, file, (now) => now === wanted, 'redo in the source view did not bring the letter back');

    // Find selects its match where the text area shows it, however many CRLFs come before it.
    // WebKitWebDriver types a letter doubled in a row once, so the word has none.
    const words = (text.match(/[A-Za-z]{7,}/g) ?? []).filter((word) => !/(.)\1/i.test(word));
    const query = words.find((word) => text.toLowerCase().indexOf(word.toLowerCase()) > text.indexOf('\r\n', 200)) ?? words.at(-1);
    await t.browser.keys(['Control', 'f']);
    await t.browser.keys(query);
    await t.browser.waitUntil(
      () => t.browser.execute(() => {
        const area = document.querySelector('textarea.source');
        return area.value.slice(area.selectionStart, area.selectionEnd);
      }).then((selected) => selected.toLowerCase() === query.toLowerCase()),
      { timeout: 5000, timeoutMsg: `find did not select ${JSON.stringify(query)}` },
    );
  });
}

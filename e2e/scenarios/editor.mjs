// The note editor in the real program: the rich view opens a note without writing it, a typed
// word saves the note with its front matter untouched, a structured front-matter edit writes a
// clean block, the source view's edits show in the rich view, tricky notes keep every byte the
// user did not touch, and a front-matter edit survives an immediate window close.
import fs from 'node:fs';
import { assert, test } from '../lib/harness.mjs';
import { fileBecomes } from '../lib/files.mjs';
import { openNoteFromRecentFiles, RICH } from '../lib/notes.mjs';

const AUTOSAVE_MS = 1500;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A vault folder holding note.md, registered and opened from the launch screen's recent files. */
async function openNote(t, text) {
  const file = await openNoteFromRecentFiles(t, text);
  const rich = await t.browser.$(RICH);
  await rich.waitForDisplayed({ timeout: 10000 });
  return { file, rich, mtime: fs.statSync(file).mtimeMs };
}

/** Puts the caret at the end of the rich view's first element matching `selector`. */
async function caretAtEndOf(t, selector) {
  await t.browser.execute((css) => {
    const target = document.querySelector(css);
    target.closest('[contenteditable="true"]').focus();
    const range = document.createRange();
    range.selectNodeContents(target);
    range.collapse(false);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }, selector);
}

const FRONT = '---\ntitle:   "Spaced"   # a comment\ndate: 2026-05-14\ntags: [b, a]\n---\n';

test('a note with front matter opens in the rich view and closing it writes nothing', async (t) => {
  const text = `${FRONT}\n# Heading\n\n- item one\n- item two\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\n`;
  const { file, mtime } = await openNote(t, text);
  assert.equal(await t.browser.$(`${RICH} h1`).getText(), 'Heading');
  await sleep(AUTOSAVE_MS + 1000);
  await t.browser.$('[aria-label="Close tab"]').click();
  await sleep(1000);
  assert.equal(fs.readFileSync(file, 'utf8'), text);
  assert.equal(fs.statSync(file).mtimeMs, mtime);
});

test('typing one word saves the note with its front matter byte for byte', async (t) => {
  const { file } = await openNote(t, `${FRONT}\n# Heading\n\nSome text\n`);
  await caretAtEndOf(t, `${RICH} p`);
  await t.browser.keys(' word');
  await t.browser.waitUntil(() => fs.readFileSync(file, 'utf8').includes('Some text word'), {
    timeout: AUTOSAVE_MS + 4000,
    timeoutMsg: `the note on disk holds ${JSON.stringify(fs.readFileSync(file, 'utf8'))}`,
  });
  assert.ok(fs.readFileSync(file, 'utf8').startsWith(`${FRONT}\n`));
});

test('a structured front-matter edit writes a clean block before the body', async (t) => {
  const { file } = await openNote(t, 'Body text\n');
  await t.browser.$('button=Frontmatter').click();
  await t.browser.$('button[aria-label="Edit frontmatter"]').click();
  await t.browser.$('button*=Add field').click();
  await t.browser.$('input[aria-label="Key"]').setValue('title');
  await t.browser.$('input[aria-label="Value"]').setValue('Hello');
  await t.browser.$('button=Done').click();
  await t.browser.waitUntil(() => fs.readFileSync(file, 'utf8') === '---\ntitle: Hello\n---\n\nBody text\n', {
    timeout: AUTOSAVE_MS + 4000,
    timeoutMsg: `the note on disk holds ${JSON.stringify(fs.readFileSync(file, 'utf8'))}`,
  });
});

test('an edit in the source view shows in the rich view', async (t) => {
  await openNote(t, '# Heading\n\nFirst line\n');
  await t.browser.execute(() => window.dispatchEvent(new CustomEvent('app:toggleEditorMode')));
  const area = await t.browser.$('textarea[aria-label="Markdown source"]');
  await area.waitForDisplayed({ timeout: 5000 });
  await t.browser.execute(() => {
    const textarea = document.querySelector('textarea[aria-label="Markdown source"]');
    textarea.focus();
    textarea.setSelectionRange(textarea.value.length, textarea.value.length);
  });
  await t.browser.keys('\nFrom the source');
  await t.browser.execute(() => window.dispatchEvent(new CustomEvent('app:toggleEditorMode')));
  const rich = await t.browser.$(RICH);
  await rich.waitForDisplayed({ timeout: 10000 });
  await t.browser.waitUntil(async () => (await rich.getText()).includes('From the source'), {
    timeout: 5000,
    timeoutMsg: 'the rich view does not show the source edit',
  });
});

test('a plain click on a link keeps the page where it is', async (t) => {
  await openNote(t, 'A [link](https://example.com) here\n');
  await t.browser.$(`${RICH} a`).click();
  await sleep(500);
  assert.match(await t.browser.getUrl(), /^quivet:\/\/localhost\//);
});

/** Clicks at the end of the rich view's last text, as a user would, and types `text`. */
async function typeAtEnd(t, text) {
  const texts = await t.browser.$$(`${RICH} .bn-inline-content`);
  const last = texts[texts.length - 1];
  const size = await last.getSize();
  // Near the bottom right corner: after the last character of the last line.
  await last.click({ x: Math.floor(size.width / 2) - 2, y: Math.floor(size.height / 2) - 3 });
  await t.browser.keys('End');
  await t.browser.keys(text);
}

// Notes the rich view must keep as they are when one character is typed at the end of their
// last text: the note on disk is the note with that character, nothing else.
const TRICKY = [
  [
    'CRLF line ends and front matter',
    '---\r\ntitle: Crlf\r\n---\r\n\r\n* one\r\n* two\r\n\r\n~~~\r\ncode\r\n~~~\r\n\r\nWrapped\r\nprose here\r\n',
    'prose here!\r\n'
  ],
  [
    'front matter with no blank line after it',
    '---\ntitle: Tight\ntags: [a, b]\n---\n# Heading\n\nLast line\n',
    'Last line!\n'
  ],
  [
    'escapes, images, HTML and reference links',
    '\\# not a heading and \\*x\\* and 5 * 3\n\n<!-- kept -->\n\nSee ![a](a.png) here, H<sub>2</sub>O &amp; <kbd>K</kbd>.\n\n| l | r |\n|:--|--:|\n| a | b |\n\nLast [ref][r] line\n\n[r]: https://example.com "T"\n',
    // The reference definition is the last text, edited in place as its source.
    '[r]: https://example.com "T"!\n'
  ],
  [
    'lists, quotes, indented code and footnotes',
    '3. three\n4. four\n\n> > nested\n\n    indented code\n\nA note.[^1]\n\n[^1]: Footnote.\n\n- [x] done\n- [ ] open item\n',
    '- [ ] open item!\n'
  ]
];

for (const [name, note, end] of TRICKY) {
  test(`${name}: one typed character is the only change on disk`, async (t) => {
    const { file } = await openNote(t, note);
    await typeAtEnd(t, '!');
    const before = end.replace('!', '');
    await fileBecomes(file, note.slice(0, note.length - before.length) + end);
  });
}

test('typed Markdown characters are saved as literal text and read back as text', async (t) => {
  const { file } = await openNote(t, 'Start\n');
  await typeAtEnd(t, ' *y* [z](w.md)');
  // Escaped only as far as they must be to read back as text.
  await fileBecomes(file, 'Start \\*y* \\[z](w.md)\n');
  await t.browser.execute(() => window.dispatchEvent(new CustomEvent('app:toggleEditorMode')));
  await t.browser.$('textarea[aria-label="Markdown source"]').waitForDisplayed({ timeout: 5000 });
  await t.browser.execute(() => window.dispatchEvent(new CustomEvent('app:toggleEditorMode')));
  const rich = await t.browser.$(RICH);
  await rich.waitForDisplayed({ timeout: 10000 });
  await t.browser.waitUntil(async () => (await rich.getText()).includes('Start *y* [z](w.md)'), {
    timeout: 5000,
    timeoutMsg: `the rich view shows ${JSON.stringify(await rich.getText())}`,
  });
  assert.equal(await t.browser.execute((css) => document.querySelectorAll(`${css} em, ${css} a`).length, RICH), 0);
});

test('the front matter of a CRLF note shows in the front-matter block', async (t) => {
  await openNote(t, '---\r\ntitle: Windows note\r\n---\r\n\r\nBody\r\n');
  await t.browser.$('button*=Frontmatter').click();
  await t.browser.waitUntil(async () => (await t.browser.$('.canvas').getText()).includes('Windows note'), {
    timeout: 5000,
    timeoutMsg: 'the front-matter block does not show the title',
  });
});

test('a front-matter edit made just before the window closes is saved', async (t) => {
  const { file } = await openNote(t, '---\ntitle: Old\n---\n\nBody\n');
  await t.browser.$('button*=Frontmatter').click();
  await t.browser.$('button[aria-label="Edit frontmatter"]').click();
  const value = await t.browser.$('input[aria-label="Value"]');
  await value.waitForDisplayed({ timeout: 5000 });
  // One input event, then the close at once: well inside the block's commit delay.
  await t.browser.execute(() => {
    const input = document.querySelector('input[aria-label="Value"]');
    input.value = 'New';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await t.send('plugin:window|close');
  assert.equal(await t.waitForExit(), 0);
  assert.equal(fs.readFileSync(file, 'utf8'), '---\ntitle: New\n---\n\nBody\n');
});

test('in a long note Ctrl+End and Ctrl+Home reach both ends, and a letter typed at the start is the only change', async (t) => {
  // Long enough that only the blocks near the view are in the page once the whole note is in.
  const sections = Array.from({ length: 500 }, (_, i) => `## Section ${i}\n\nParagraph ${i} with *some* text.\n\n- item ${i}\n\n\`\`\`ts\nconst v${i} = ${i};\n\`\`\``);
  const text = `# Long\n\n${sections.join('\n\n')}\n\nThe last line.\n`;
  const { file } = await openNote(t, text);
  await caretAtEndOf(t, `${RICH} h1`);
  await t.browser.keys(['Control', 'End']);
  await t.browser.waitUntil(() => t.browser.execute(() => performance.getEntriesByName('quivet:editor:complete').length > 0), {
    timeout: 30000,
    timeoutMsg: 'the rest of the note was never added'
  });
  await t.browser.waitUntil(() => t.browser.$(`${RICH}`).getText().then((shown) => shown.includes('The last line.')), { timeout: 10000 });
  const far = await t.browser.execute(() => document.querySelectorAll('.bn-far-block').length);
  assert.ok(far > 1000, `the blocks far from the view are out of the page (${far} empty boxes)`);
  await t.browser.keys(['Control', 'Home']);
  await t.browser.waitUntil(() => t.browser.$(`${RICH} h1`).getText().then((shown) => shown === 'Long'), { timeout: 10000 });
  await t.browser.keys('Q');
  await t.browser.waitUntil(() => fs.readFileSync(file, 'utf8') !== text, { timeout: AUTOSAVE_MS + 4000, timeoutMsg: 'the letter was never saved' });
  assert.equal(fs.readFileSync(file, 'utf8'), text.replace('# Long', '# QLong'));
});

// Notes as found outside the project: a README with HTML and badges, CRLF line ends, and one
// ending with a reference definition; and a long note whose rest is still being added when the
// keys arrive. Ctrl+End then a letter, sent as real keys with no pause, saves that letter at the
// end; undo gives back the note's own bytes.
const README_CRLF = [
  '<p align="center"><img src="logo.png" alt="logo"></p>',
  '',
  '# some-package',
  '',
  '[![npm](https://img.shields.io/npm/v/x.svg)](https://npmjs.org/x)',
  '',
  '## Install',
  '',
  '```sh',
  'npm install some-package',
  '```',
  '',
  '## License',
  '',
  'MIT © Someone',
  '',
].join('\r\n');
const ENDS_WITH_DEFINITION = 'Para one\n\nSee [the docs][ref].\n\n[ref]: https://example.com\n';
const LONG = Array.from({ length: 1500 }, (_, n) => (n % 10 === 0 ? `## Part ${n}\n` : `Line ${n} of a long note with *some* text and \`code\`.\n`)).join('\n');

/** The text with `letter` typed at its end, in its last block's text. */
function typedAtEnd(text, letter) {
  const eol = text.includes('\r\n') ? '\r\n' : '\n';
  const body = text.endsWith(eol) ? text.slice(0, -eol.length) : text;
  return [`${body}${letter}${eol}`];
}

for (const [name, text] of [
  ['a README with CRLF line ends', README_CRLF],
  ['a note ending with a reference definition', ENDS_WITH_DEFINITION],
  ['a long note whose rest is still being added', LONG],
]) {
  test(`Ctrl+End then a letter saves it at the end of ${name}; undo restores the note`, async (t) => {
    const { file, mtime } = await openNote(t, text);
    await sleep(AUTOSAVE_MS);
    assert.equal(fs.statSync(file).mtimeMs, mtime, 'opening wrote the note');
    await t.browser.$(`${RICH} h1, ${RICH} h2, ${RICH} p`).click();
    await t.browser.action('key').down('\uE009').down('\uE010').up('\uE010').up('\uE009').down('Z').up('Z').perform();
    const wanted = typedAtEnd(text, 'Z');
    await t.browser.waitUntil(() => wanted.includes(fs.readFileSync(file, 'utf8')), {
      timeout: AUTOSAVE_MS + 15000,
      timeoutMsg: `the note on disk ends with ${JSON.stringify(fs.readFileSync(file, 'utf8').slice(-80))}`,
    });
    await t.browser.keys(['Control', 'z']);
    await t.browser.waitUntil(() => fs.readFileSync(file, 'utf8') === text, {
      timeout: AUTOSAVE_MS + 15000,
      timeoutMsg: `after undo the note on disk ends with ${JSON.stringify(fs.readFileSync(file, 'utf8').slice(-80))}`,
    });
  });
}

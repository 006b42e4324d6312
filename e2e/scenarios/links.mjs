// Editing links in the rich view with the pointer and keys that WebDriver sends as real input: a
// click into the text of a titled link, a reference link or an autolink puts the caret there and
// what is typed edits that text, every other byte of the note (the address, the title, the
// reference label and its definition, the angle brackets) staying as written; the link toolbar
// that comes up leaves the focus in the note, and takes it into its address field only when it
// is opened by its shortcut.
import { assert, test } from '../lib/harness.mjs';
import { fileBecomes } from '../lib/files.mjs';
import { openNoteFromRecentFiles } from '../lib/notes.mjs';
import { pointAfter } from '../lib/richText.mjs';

const RICH = '[data-editor="blocknote"][contenteditable="true"]';
const LINK_TOOLBAR = '[role="toolbar"][aria-label="Link toolbar"]';

const NOTE = [
  '# Links',
  '',
  'See [the docs](https://x.y/docs "Docs title") for more.',
  '',
  'Read [the guide][guide] first.',
  '',
  'Mail <https://example.com/auto> now.',
  '',
  'Then [plain](https://x.y/plain) text.',
  '',
  '[guide]: https://example.com/guide "Guide"',
  ''
].join('\n');

/** A click of the pointer's left button at the page point `x`, `y`. */
async function clickAt(t, { x, y }) {
  await t.browser
    .action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ x: Math.round(x), y: Math.round(y), origin: 'viewport' })
    .down({ button: 0 })
    .up({ button: 0 })
    .perform();
}

const focusInNote = () => document.querySelector('[data-editor="blocknote"][contenteditable="true"]')?.contains(document.activeElement) ?? false;

/** Clicks right after `shownBefore` inside a link's text, waits for that link's toolbar, and checks the focus stayed in the note. */
async function clickIntoLink(t, shownBefore) {
  const point = await pointAfter(t, RICH, shownBefore);
  assert.ok(point.inLink, `"${shownBefore}" does not end inside a link`);
  await clickAt(t, point);
  await (await t.browser.$(LINK_TOOLBAR)).waitForDisplayed({ timeout: 10000, timeoutMsg: 'the link toolbar never came up for the clicked link' });
  assert.equal(await t.browser.execute(focusInNote), true, 'the click took the focus out of the note');
}

test('the text of a titled link, a reference link and an autolink is edited by a click into it and typing; the file changes only there', async (t) => {
  const file = await openNoteFromRecentFiles(t, NOTE);
  await t.browser.$(RICH).waitForDisplayed({ timeout: 10000 });
  let expected = NOTE;
  // From the last link up, so that a toolbar below its link never covers a line still to click.
  for (const [shownBefore, before, after] of [
    ['com/au', '<https://example.com/auto>', '<https://example.com/auQto>'],
    ['the gui', '[the guide][guide]', '[the guiQde][guide]'],
    ['the do', '[the docs](https://x.y/docs "Docs title")', '[the doQcs](https://x.y/docs "Docs title")']
  ]) {
    await clickIntoLink(t, shownBefore);
    await t.browser.keys('Q');
    expected = expected.replace(before, after);
    await fileBecomes(file, expected);
  }
  // Letters of a titled link's text deleted and typed over, the caret staying in the link.
  await clickIntoLink(t, 'the doQ');
  await t.browser.keys(['Backspace']);
  await t.browser.keys(['Backspace']);
  await t.browser.keys('ok');
  await fileBecomes(file, expected.replace('[the doQcs]', '[the dokcs]'));
});

test('the link toolbar takes the focus into its address field only when opened by its shortcut, and a new address keeps the link text', async (t) => {
  const file = await openNoteFromRecentFiles(t, NOTE);
  await t.browser.$(RICH).waitForDisplayed({ timeout: 10000 });
  await clickIntoLink(t, 'pla');
  const fieldFocused = () => t.browser.execute((css) => document.activeElement === document.querySelector(`${css} input`), LINK_TOOLBAR);
  const shortcutFocusesField = async () => {
    await t.browser.keys(['Control', 'Shift', 'k']);
    await t.browser.waitUntil(fieldFocused, { timeout: 10000, timeoutMsg: 'Ctrl+Shift+K did not put the focus in the link toolbar\'s address field' });
  };
  await shortcutFocusesField();
  // Escape in the field puts the toolbar away and the focus back in the note; the shortcut brings
  // the toolbar back, the caret still in the same link.
  await t.browser.keys(['Escape']);
  await t.browser.waitUntil(() => t.browser.execute((css) => !document.querySelector(css), LINK_TOOLBAR), {
    timeout: 10000,
    timeoutMsg: 'Escape did not put the link toolbar away'
  });
  assert.equal(await t.browser.execute(focusInNote), true, 'Escape in the field left the focus out of the note');
  await shortcutFocusesField();
  assert.equal(await t.browser.execute((css) => document.querySelector(`${css} input`).value, LINK_TOOLBAR), 'https://x.y/plain');
  // The field's text is selected: what is typed replaces it (no letter twice in a row: WebDriver
  // would type it once).
  await t.browser.keys('docs/new.md');
  await t.browser.keys(['Enter']);
  await fileBecomes(file, NOTE.replace('[plain](https://x.y/plain)', '[plain](docs/new.md)'));
});

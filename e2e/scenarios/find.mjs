// Find in the open note, in the real program: Ctrl+F pressed as a real key takes the user to the
// find field, a typed query shows its count, Enter and Shift+Enter move through the matches in
// both views, and Escape clears the query and every mark.
import { assert, test } from '../lib/harness.mjs';
import { openNoteFromRecentFiles, RICH } from '../lib/notes.mjs';

const SOURCE = 'textarea[aria-label="Markdown source"]';

// "apple" shows four times in the rich view; the source view also sees the front matter. The one
// split by formatting is found in neither: its source has "**" inside and its rendered letters
// lie in two text runs.
const NOTE = [
  '---',
  'title: Apple notes',
  '---',
  '',
  '# Apple pie',
  '',
  'An APPLE a day, and apples for later.',
  '',
  'A split ap**ple** here.',
  '',
  '```',
  'apple()',
  '```',
  ''
].join('\n');

async function openNote(t) {
  await openNoteFromRecentFiles(t, NOTE);
  await (await t.browser.$(RICH)).waitForDisplayed({ timeout: 10000 });
}

/** What the page shows of the find: the field's counter, the marks painted, the focused element. */
function findState(t) {
  return t.browser.execute(() => {
    const registry = globalThis.CSS?.highlights;
    const size = (name) => (registry?.has(name) ? registry.get(name).size : 0);
    const active = registry?.has('qv-find-active') ? [...registry.get('qv-find-active')][0] : null;
    // The source view draws its marks as boxes in the mirror behind the text area.
    const boxes = document.querySelectorAll('.qv-find-mirror .qv-find');
    const activeBox = document.querySelector('.qv-find-mirror .qv-find-active');
    return {
      counter: document.querySelector('.find .counter')?.textContent ?? '',
      query: document.querySelector('.find input')?.value ?? null,
      marks: size('qv-find'),
      boxes: boxes.length + (activeBox ? 1 : 0),
      activeText: active ? active.startContainer.data.slice(active.startOffset, active.endOffset) : (activeBox?.textContent ?? null),
      focusInField: document.activeElement?.matches?.('.find input') ?? false,
      // The mirror behind the text area draws the text only while a query is typed.
      mirror: (document.querySelector('.qv-find-mirror')?.style.opacity ?? '0') !== '0',
      textareaTransparent: document.querySelector('textarea.qv-find-overlaid') !== null,
      supported: Boolean(registry)
    };
  });
}

async function counterReads(t, expected) {
  await t.browser.waitUntil(async () => (await findState(t)).counter === expected, {
    timeout: 5000,
    timeoutMsg: `the counter does not read ${expected}: ${JSON.stringify(await findState(t))}`
  });
}

/** Ctrl+F with the focus in the note, then a query typed key by key. */
async function openFindAndType(t, focusSelector, query) {
  await t.browser.execute((css) => document.querySelector(css).focus(), focusSelector);
  await t.browser.keys(['Control', 'f']);
  await t.browser.waitUntil(async () => (await findState(t)).focusInField, {
    timeout: 5000,
    timeoutMsg: 'Ctrl+F did not move the focus to the find field'
  });
  // One call per key: this driver drops the second of two equal keys sent in one string.
  for (const key of query) await t.browser.keys(key);
}

test('the rich view counts, marks and cycles through the rendered matches', async (t) => {
  await openNote(t);
  await openFindAndType(t, RICH, 'apple');
  await counterReads(t, '1/4');
  let state = await findState(t);
  assert.ok(state.supported, 'the web view offers custom highlights');
  assert.equal(state.marks, 4);
  assert.equal(state.activeText, 'Apple');

  await t.browser.keys('Enter');
  await counterReads(t, '2/4');
  assert.equal((await findState(t)).activeText, 'APPLE');
  await t.browser.keys(['Enter']);
  await t.browser.keys(['Enter']);
  await t.browser.keys(['Enter']);
  await counterReads(t, '1/4');
  await t.browser.keys(['Shift', 'Enter']);
  await counterReads(t, '4/4');
  assert.equal((await findState(t)).activeText, 'apple');

  // The rendered text is never changed by the marks.
  assert.equal(await t.browser.$(`${RICH} h1`).getText(), 'Apple pie');

  await t.browser.keys('Escape');
  await counterReads(t, '');
  state = await findState(t);
  assert.equal(state.query, '');
  assert.equal(state.marks, 0);
  assert.equal(state.activeText, null);
});

test('the source view counts the Markdown text and selects the match without taking the focus', async (t) => {
  await openNote(t);
  await t.browser.execute(() => window.dispatchEvent(new CustomEvent('app:toggleEditorMode')));
  await (await t.browser.$(SOURCE)).waitForDisplayed({ timeout: 5000 });
  await openFindAndType(t, SOURCE, 'APPLE');
  // Front matter, heading, two in the paragraph and the code: five.
  await counterReads(t, '1/5');
  let state = await findState(t);
  assert.equal(state.boxes, 5);
  assert.equal(state.activeText, 'Apple');
  assert.ok(state.mirror, 'the marks are drawn behind the text area');

  await t.browser.keys('Enter');
  await counterReads(t, '2/5');
  await t.browser.keys(['Shift', 'Enter']);
  await t.browser.keys(['Shift', 'Enter']);
  await counterReads(t, '5/5');
  const selection = await t.browser.execute((css) => {
    const area = document.querySelector(css);
    return area.value.slice(area.selectionStart, area.selectionEnd);
  }, SOURCE);
  assert.equal(selection, 'apple');
  assert.ok((await findState(t)).focusInField, 'the focus stays in the find field');

  await t.browser.keys('Escape');
  await counterReads(t, '');
  state = await findState(t);
  assert.equal(state.boxes, 0);
  assert.equal(state.mirror, false);
  assert.equal(state.textareaTransparent, false);
});

test('Ctrl+Z and Ctrl+Shift+Z undo and redo the typing in the find field, and the count follows', async (t) => {
  await openNote(t);
  await openFindAndType(t, RICH, 'apple');
  await counterReads(t, '1/4');
  await t.browser.keys(['Control', 'z']);
  await t.browser.waitUntil(async () => (await findState(t)).query !== 'apple', {
    timeout: 5000,
    timeoutMsg: 'Ctrl+Z left the find field as typed'
  });
  let state = await findState(t);
  assert.ok('apple'.startsWith(state.query), `after undo the field reads ${JSON.stringify(state.query)}`);
  assert.ok(state.focusInField, 'the focus stays in the find field');
  // The note is untouched by a key meant for the field.
  assert.equal(await t.browser.$(`${RICH} h1`).getText(), 'Apple pie');
  await t.browser.keys(['Control', 'Shift', 'z']);
  await counterReads(t, '1/4');
  state = await findState(t);
  assert.equal(state.query, 'apple');
});

test('the query stays when the view switches, and the count follows the view', async (t) => {
  await openNote(t);
  await openFindAndType(t, RICH, 'apple');
  await counterReads(t, '1/4');
  await t.browser.execute(() => window.dispatchEvent(new CustomEvent('app:toggleEditorMode')));
  await counterReads(t, '1/5');
  await t.browser.execute(() => window.dispatchEvent(new CustomEvent('app:toggleEditorMode')));
  await counterReads(t, '1/4');
});

test('typing in the source view while a query is shown leaves the caret where the user types', async (t) => {
  await openNote(t);
  await t.browser.execute(() => window.dispatchEvent(new CustomEvent('app:toggleEditorMode')));
  await (await t.browser.$(SOURCE)).waitForDisplayed({ timeout: 5000 });
  await openFindAndType(t, SOURCE, 'apple');
  await counterReads(t, '1/5');
  await t.browser.keys(['Shift', 'Enter']);
  await counterReads(t, '5/5');
  // The caret inside the current match, "apple()" in the code block; typing there removes it,
  // and the store makes the first match current without moving the caret to it.
  await t.browser.execute((css) => {
    const area = document.querySelector(css);
    const at = area.value.indexOf('apple()') + 3;
    area.focus();
    area.setSelectionRange(at, at);
  }, SOURCE);
  await t.browser.keys('x');
  await counterReads(t, '1/4');
  await t.browser.keys('y');
  const text = await t.browser.execute((css) => document.querySelector(css).value, SOURCE);
  assert.ok(text.includes('appxyle()'), `the text reads ${JSON.stringify(text)}`);
  assert.ok(text.includes('title: Apple notes'));
});

test('the rich view counts the whole of a long note and shows a match far below its first screens', async (t) => {
  // A long note shows its first screens and adds the rest as it is scrolled to; a search counts
  // the whole note all the same, and moving to a match below what is shown adds the note down
  // to it. About 80 KB, so the part not shown is far larger than the first screens.
  const filler = Array.from({ length: 1600 }, (_, i) => `Paragraph ${i} of plain filler text for a long note.`).join('\n\n');
  await openNoteFromRecentFiles(t, `# Long\n\nA zanzibar near the top.\n\n${filler}\n\nThe **zanzibar** line at the very end.\n`);
  await (await t.browser.$(RICH)).waitForDisplayed({ timeout: 10000 });
  await openFindAndType(t, RICH, 'zanzibar');
  await counterReads(t, '1/2');
  const shownBefore = await t.browser.execute((css) => document.querySelector(css).textContent.includes('at the very end'), RICH);
  assert.equal(shownBefore, false, 'the end of the note is not shown before the move');
  await t.browser.keys('Enter');
  const activePlace = () =>
    t.browser.execute(() => {
      const range = CSS.highlights.has('qv-find-active') ? [...CSS.highlights.get('qv-find-active')][0] : null;
      if (!range) return null;
      const live = document.createRange();
      live.setStart(range.startContainer, range.startOffset);
      live.setEnd(range.endContainer, range.endOffset);
      const rect = live.getBoundingClientRect();
      return {
        text: live.toString(),
        top: rect.top,
        bottom: rect.bottom,
        height: window.innerHeight,
        line: range.startContainer.parentElement.closest('[data-id]').textContent
      };
    });
  await t.browser.waitUntil(async () => (await findState(t)).counter === '2/2' && (await activePlace())?.line.includes('very end'), {
    timeout: 30000,
    timeoutMsg: `the last match was not shown: ${JSON.stringify(await findState(t))}`
  });
  const place = await activePlace();
  assert.equal(place.text, 'zanzibar');
  assert.equal(place.line, 'The zanzibar line at the very end.');
  assert.ok(place.top >= 0 && place.bottom <= place.height, `the match is in view: ${JSON.stringify(place)}`);
  // Back to the first: with the end in view the top of the note is no longer in the page; the
  // move puts it back and shows the match.
  await t.browser.keys('Enter');
  await t.browser.waitUntil(async () => (await findState(t)).counter === '1/2' && (await activePlace())?.line.includes('near the top'), {
    timeout: 10000,
    timeoutMsg: `the first match was not shown: ${JSON.stringify(await activePlace())}`
  });
  const first = await activePlace();
  assert.ok(first.top >= 0 && first.bottom <= first.height, `the first match is in view: ${JSON.stringify(first)}`);
});

import { describe, expect, it } from 'vitest';
import { TextSelection } from 'prosemirror-state';
import { align, placements, splice } from './sourceSplice';
import { closeRichViewsAfterEach, openRichView } from './testing/richViews';

closeRichViewsAfterEach();

type Editor = Awaited<ReturnType<typeof openRichView>>['editor'];

// Where an inline node that is not text (raw HTML, a footnote reference) stands in the view's text.
const ATOM = '\uFFFC';

/** Types `letter` right after the first place the view's text reads `shownBefore`, as a caret put there would. */
function typeAfter(editor: Editor, shownBefore: string, letter: string): void {
  const view = editor.prosemirrorView!;
  view.dispatch(view.state.tr.insertText(letter, typeAfterPosition(editor, shownBefore)));
}

/** The position right after the first place the view's text reads `shownBefore`. */
function typeAfterPosition(editor: Editor, shownBefore: string): number {
  const doc = editor.prosemirrorView!.state.doc;
  let at = -1;
  doc.descendants((node, pos) => {
    if (at >= 0 || !node.isTextblock) return at < 0;
    const start = pos + 1;
    for (let end = start; end <= start + node.content.size; end++) {
      if (doc.textBetween(start, end, '\n', ATOM).endsWith(shownBefore)) {
        at = end;
        break;
      }
    }
    return false;
  });
  if (at < 0) throw new Error(`no "${shownBefore}" in the view`);
  return at;
}

// Each case: the note with "¦" where the letter must land in the file, and the view's text right
// before the place the letter is typed.
const CASES: Array<[string, string, string]> = [
  ['wiki link, before', 'See ¦[[a]] more words here [[b]]\n', 'See '],
  ['wiki link, inside', 'See [[a¦]] more words here [[b]]\n', 'See [[a'],
  ['wiki link, after', 'See [[a]] mo¦re words here [[b]]\n', 'See [[a]] mo'],
  ['wiki link at the start, inside', '[[¦x]] start para\n', '[['],
  ['embed, before', 'Look ¦![[pic.png]] here\n', 'Look '],
  ['embed, inside', 'Look ![[pic¦.png]] here\n', 'Look ![[pic'],
  ['embed, after', 'Look ![[pic.png]] h¦ere\n', ']] h'],
  ['literal brackets, before', '- item ¦[a] and more [b]\n', 'item '],
  ['literal brackets, inside', '- item [a¦] and more [b]\n', 'item [a'],
  ['literal brackets, after', '- item [a] and mo¦re [b]\n', 'and mo'],
  ['stars, before', 'Compute ¦2*3 and 4 * 5 more\n', 'Compute '],
  ['stars, inside', 'Compute 2*¦3 and 4 * 5 more\n', 'Compute 2*'],
  ['stars, after', 'Compute 2*3 and 4 * 5 mo¦re\n', '5 mo'],
  ['underscores, before', 'Use ¦snake_case and a_b_c here\n', 'Use '],
  ['underscores, inside', 'Use snake_¦case and a_b_c here\n', 'snake_'],
  ['underscores, after', 'Use snake_case and a_b_c he¦re\n', 'he'],
  ['a trailing space, before', 'Words 2*3 mo¦re words. \n\nNext\n', 'mo'],
  ['a trailing space, at the end', 'Words [x] more words.¦ \n\nNext\n', 'words.'],
  ['a hard break, before', 'line o¦ne  \nline two\n', 'line o'],
  ['a hard break, after', 'line one  \nline t¦wo\n', 'line t'],
  ['a hard break after emphasis, right after its spaces', 'next *em*  ¦\nlast\n', `em${ATOM}`],
  ['a hard break inside emphasis, after', 'next *em  \nla¦st* [x]\n', 'la'],
  ['inline HTML, before', 'Water is ¦H<sub>2</sub>O here\n', 'Water is '],
  ['inline HTML, inside', 'Water is H<sub>2¦</sub>O here\n', `H${ATOM}2`],
  ['inline HTML, after', 'Water is H<sub>2</sub>O h¦ere\n', 'O h'],
  ['code span, before', 'Run ¦``npm ci`` now [x]\n', 'Run '],
  ['code span, inside', 'Run ``npm¦ ci`` now [x]\n', 'Run npm'],
  ['code span, after', 'Run ``npm ci`` n¦ow [x]\n', 'ci n'],
  ['code span, right after', 'Run ``npm ci`` ¦now [x]\n', 'ci '],
  ['footnote reference, before', 'A clai¦m.[^1] more\n\n[^1]: The source.\n', 'A clai'],
  ['footnote reference, inside', 'A claim.[^1¦] more\n\n[^1]: The source.\n', 'A claim.[^1'],
  ['footnote reference, right after', 'A claim.[^1]¦ more\n\n[^1]: The source.\n', 'A claim.[^1]'],
  ['footnote reference, after', 'A claim.[^1] mo¦re\n\n[^1]: The source.\n', 'more'.slice(0, 2)],
  // A note of one word reads as a link definition, so its reference shows as one piece.
  ['footnote reference shown whole, right before', 'A claim.¦[^2] more\n\n[^2]: Two.\n', 'A claim.'],
  ['footnote reference shown whole, right after', 'A claim.[^2]¦ more [x]\n\n[^2]: Two.\n', `claim.${ATOM}`],
  ['emphasis stars, inside', 'Some **bo¦ld** and *it* [x]\n', 'Some bo'],
  ['emphasis stars, after', 'Some **bold** and *it* mo¦re [x]\n', 'it mo'],
  ['strike, inside', 'Some ~~ol¦d~~ text [x]\n', 'Some ol'],
  ['underscore emphasis, after', 'An _emphasis_ and [x] mo¦re\n', 'and [x] mo'],
  ['escapes in the source, after', 'Not \\*emphasis\\* and \\[x\\] mo¦re\n', '] mo'],
  ['a wrapped paragraph', 'First line [a]\n  second li¦ne [b]\n', 'second li'],
  ['an entity', 'Fish &amp; [chips] mo¦re\n', 'chips] mo'],
  ['plain link, before', 'A ¦[link](https://x.y) and [b]\n', 'A '],
  ['plain link, inside', 'A [li¦nk](https://x.y) and [b]\n', 'A li'],
  ['plain link, after', 'A [link](https://x.y) an¦d [b]\n', 'link an'],
  ['titled link, before', 'A ¦[link](https://x.y "The title") and [b]\n', 'A '],
  ['titled link, inside', 'A [li¦nk](https://x.y "The title") and [b]\n', 'A li'],
  ['titled link, after', 'A [link](https://x.y "The title") an¦d [b]\n', 'link an'],
  ['reference link, before', 'A ¦[link][site] and [b]\n\n[site]: https://x.y\n', 'A '],
  ['reference link, inside', 'A [li¦nk][site] and [b]\n\n[site]: https://x.y\n', 'A li'],
  ['reference link, after', 'A [link][site] an¦d [b]\n\n[site]: https://x.y\n', 'link an'],
  ['autolink, before', 'A ¦<https://example.com> and [b]\n', 'A '],
  ['autolink, inside', 'A <https://exa¦mple.com> and [b]\n', 'A https://exa'],
  ['autolink, after', 'A <https://example.com> an¦d [b]\n', '.com an'],
  ['angle-bracket address, inside', 'A [li¦nk](<a b.md>) and [b]\n', 'A li'],
  ['wiki link with an alias, inside', 'See [[a|Al¦ias]] more [[b]]\n', 'See [[a|Al'],
  ['link in bold, inside', 'A **[li¦nk](u "t")** c [y]\n', 'A li'],
  ['heading', '# Title [[a]] wi¦th *stars*\n', 'Title [[a]] wi'],
  ['heading with closing hashes', '#   Title [a] he¦re ##\n', 'Title [a] he'],
  ['underlined heading', 'Title [[a]] he¦re\n===\n', 'Title [[a]] he'],
  ['underlined subheading, with CRLF', 'Sub [[a]] he¦re\r\n-----------------------\r\n\r\nBody\r\n', 'Sub [[a]] he'],
  ['a paragraph with CRLF', 'See [[a]] more [[b]]\r\nsecond [x] li¦ne 2*3 \r\n\r\nNext\r\n', 'second [x] li'],
  ['quote', '> Quoted [[a]] te¦xt\n', 'Quoted [[a]] te'],
  ['numbered item', '3) Third [[a]] ite¦m\n', 'Third [[a]] ite'],
  ['task item', '* [ ] Task [[a]] ite¦m\n', 'Task [[a]] ite']
];

describe('a letter typed in a paragraph', () => {
  it.each(CASES)('%s: changes only that letter in the file', async (_name, marked, shownBefore) => {
    const note = marked.replace('¦', '');
    const { view, editor } = await openRichView(note);
    typeAfter(editor, shownBefore, 'Y');
    expect(view.bodyIfChanged()).toBe(marked.replace('¦', 'Y'));
  });

  it.each([
    ['a bracket that would open a link', 'Text and [x] here\n\n[y]: /y\n', 'here', '[y]', 'Text and [x] here\\[y]\n\n[y]: /y\n'],
    ['a star that would open emphasis', 'Text *', 'Text ', '*a', 'Text *a\\*'],
    ['a bracket that opens nothing', 'Text [[a]] and more\n', 'more', ' [b', 'Text [[a]] and more [b\n']
  ])('escapes %s, and only what would read back differently', async (_name, note, shownBefore, typed, expected) => {
    const { view, editor } = await openRichView(note);
    typeAfter(editor, shownBefore, typed);
    expect(view.bodyIfChanged()).toBe(expected);
  });

  it.each([
    ['collapsed', 'A [link][] and [b]\n\n[link]: https://x.y\n', 'A [liYnk][link] and [b]\n\n[link]: https://x.y\n'],
    ['shortcut', 'A [link] and [b]\n\n[link]: https://x.y\n', 'A [liYnk][link] and [b]\n\n[link]: https://x.y\n']
  ])('names the label of a %s reference link whose text is edited, so that it stays a link', async (_name, note, expected) => {
    const { view, editor } = await openRichView(note);
    typeAfter(editor, 'A li', 'Y');
    expect(view.bodyIfChanged()).toBe(expected);
  });
});

describe('a paragraph split or turned into another kind', () => {
  /** Puts the caret right after `shownBefore` and presses `key` as the editor's key handling takes it. */
  function press(editor: Editor, shownBefore: string, key: string): void {
    const view = editor.prosemirrorView!;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, typeAfterPosition(editor, shownBefore))));
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    expect(view.someProp('handleKeyDown', (handle) => handle(view, event))).toBe(true);
  }

  it.each([
    ['a paragraph', 'See [[a]] more [[b]] and [c] 2*3 end\n', 'See [[a]] more ', 'See [[a]] more \n\n[[b]] and [c] 2*3 end\n'],
    ['a list item', '- See [[a]] more [[b]] and [c]\n- next\n', 'See [[a]] more ', '- See [[a]] more \n- [[b]] and [c]\n- next\n'],
    ['a paragraph with a link definition', 'See more [c] and [d]\n\n[c]: /c\n', 'See more ', 'See more \n\n[c] and [d]\n\n[c]: /c\n'],
    ['a paragraph with an autolink', 'See <https://x.y> and <https://a.b/c> end\n', 'and ', 'See <https://x.y> and \n\n<https://a.b/c> end\n']
  ])('by Enter in %s keeps the brackets and stars of the second half as written', async (_name, note, shownBefore, expected) => {
    const { view, editor } = await openRichView(note);
    press(editor, shownBefore, 'Enter');
    expect(view.bodyIfChanged()).toBe(expected);
  });

  it('from a list item into a paragraph stands apart from the list, so that it reads back as a paragraph', async () => {
    const { view, editor } = await openRichView('- a [x]\n- b [[y]]\n- c\n');
    editor.updateBlock(editor.document[1], { type: 'paragraph' } as never);
    expect(view.bodyIfChanged()).toBe('- a [x]\n\nb [[y]]\n\n- c\n');
  });
});

describe('placing an edit in the source', () => {
  it('aligns the writer and the source across escapes, emphasis characters and padding', () => {
    const source = 'See [[a]] __b__ ``c`` more';
    const before = 'See \\[\\[a\\]\\] **b** `c` more';
    const stretches = align(before, source);
    expect(stretches[0]).toEqual({ before: 0, source: 0, length: 4 });
    expect(splice(source, before, before.replace('more', 'moYre'))).toEqual({ from: 24, to: 24, replacement: 'Y' });
  });

  it('offers each side of bytes only the source has', () => {
    const source = 'See ``code`` more';
    const before = 'See `code` more';
    expect(splice(source, before, 'See `coYde` more')).toEqual({ from: 8, to: 8, replacement: 'Y' });
    // Right after the code only the source has a second backtick: the letter may go on either side of it.
    expect(placements(source, before, 'See `code`Y more')).toEqual([
      { from: 11, to: 11, replacement: 'Y' },
      { from: 12, to: 12, replacement: 'Y' }
    ]);
  });
});

describe('a table edited in a cell', () => {
  it.each([
    ['without outer bars', 'a | b\n--|--\nc | d\n\nEnd\n', 'c', 'a | b\n--|--\ncY | d\n\nEnd\n'],
    ['with outer bars and padding', '| a   | b |\n|:----|--:|\n| c   | d |\n', 'a', '| aY   | b |\n|:----|--:|\n| c   | d |\n'],
    ['with brackets in its cells', '| [[a]] | b [x] |\n| - | - |\n| c | d |\n', 'b', '| [[a]] | bY [x] |\n| - | - |\n| c | d |\n'],
    ['with an escaped bar', 'x \\| y | b\n--|--\nc | d\n', 'x', 'xY \\| y | b\n--|--\nc | d\n'],
    ['in an empty cell', '| a |  |\n|---|---|\n| c | d |\n', 'a', '| aY |  |\n|---|---|\n| c | d |\n']
  ])('%s keeps its own style', async (_name, note, shownBefore, expected) => {
    const { view, editor } = await openRichView(note);
    typeAfter(editor, shownBefore, 'Y');
    expect(view.bodyIfChanged()).toBe(expected);
  });

  it.each([
    ['first', 'a', 'a | b\n--|--\nc | d\n', '| | b\n--|--\nc | d\n'],
    ['last', 'd', 'a | b\n--|--\nc | d\n', 'a | b\n--|--\nc | |\n'],
    ['middle', 'b', 'a | b | e\n--|--|--\nc | d | f\n', 'a |  | e\n--|--|--\nc | d | f\n']
  ])('emptied in its %s cell, without outer bars, keeps its style and its cells', async (_name, shown, note, expected) => {
    const { view, editor } = await openRichView(note);
    const at = typeAfterPosition(editor, shown);
    editor.prosemirrorView!.dispatch(editor.prosemirrorView!.state.tr.delete(at - 1, at));
    expect(view.bodyIfChanged()).toBe(expected);
  });

  it('writes a letter typed in an empty cell between its bars', async () => {
    const note = '| a |  |\n|---|---|\n| c | d |\n';
    const { view, editor } = await openRichView(note);
    const doc = editor.prosemirrorView!.state.doc;
    let empty = -1;
    doc.descendants((node, pos) => {
      if (empty < 0 && node.type.name === 'tableParagraph' && node.content.size === 0) empty = pos + 1;
      return empty < 0;
    });
    editor.prosemirrorView!.dispatch(editor.prosemirrorView!.state.tr.insertText('Y', empty));
    expect(view.bodyIfChanged()).toBe('| a | Y |\n|---|---|\n| c | d |\n');
  });
});

describe('a new list item', () => {
  it.each([
    ['a toggle item after text, in a note of "-" bullets', '- a\n- b\n\nText\n', 'toggleListItem', 2, '- a\n- b\n\nText\n\n- new\n'],
    ['a toggle item after a bullet', '* a\n* b\n', 'toggleListItem', 1, '* a\n* b\n* new\n'],
    ['a bullet item after text, in a note of "+" bullets', 'Text\n\n+ a\n', 'bulletListItem', 0, 'Text\n\n+ new\n+ a\n'],
    ['a bullet item in a note without lists', 'Text\n', 'bulletListItem', 0, 'Text\n\n- new\n']
  ])('%s takes the note\'s own bullet', async (_name, note, type, after, expected) => {
    const { view, editor } = await openRichView(note);
    editor.insertBlocks([{ type, content: 'new' }] as never, editor.document[after], 'after');
    expect(view.bodyIfChanged()).toBe(expected);
  });
});

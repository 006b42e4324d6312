import { describe, expect, it } from 'vitest';
import { BodyReader, readBody } from './markdownReader';
import { closeRichViewsAfterEach, openRichView } from './testing/richViews';

closeRichViewsAfterEach();
const open = (body: string) => openRichView(body);

type Editor = Awaited<ReturnType<typeof open>>['editor'];

/** Types `text` at the end of the last text of the document (raw source aside), as a user clicking there would. */
function typeAtEnd(editor: Editor, text: string) {
  const view = editor.prosemirrorView!;
  let end = -1;
  view.state.doc.descendants((node, pos) => {
    if (node.isTextblock && node.type.name !== 'rawMarkdown') end = pos + node.nodeSize - 1;
  });
  view.dispatch(view.state.tr.insertText(text, end));
}

/** The note with `text` put after its last character of text (before a table's closing bar and the final line ends). */
function plusAtEnd(note: string, text: string): string {
  const match = /([ \t]*\|)?[ \t]*(\r?\n)*$/.exec(note)!;
  return note.slice(0, match.index) + text + note.slice(match.index);
}

// Notes whose every construct must survive a load, one typed character and a save.
const CORPUS: Array<[string, string]> = [
  ['backslash escapes', '\\# not a heading\n\n\\- x\n\n\\*x\\* and \\[x\\](y) and a\\_b\n\nLast line\n'],
  ['literal asterisks and underscores', 'Compute 5 * 3 = 15 with snake_case and __init__ or a_b_c\n'],
  ['inline images', 'See ![a](a.png) here.\n\n- item ![b](b.png "t")\n\n| c | d |\n| - | - |\n| ![c](c.png) | x |\n\nText ![e](<e f.png>)\n'],
  ['CRLF line ends', '# Title\r\n\r\n- one\r\n- two\r\n\r\n```js\r\nlet a;\r\n```\r\n\r\nWrapped\r\nprose\r\n'],
  ['mixed line ends', 'One\r\n\r\nTwo\r\nthree\nfour\r\n'],
  ['HTML blocks and inline HTML', '<!-- note -->\n\n<details>\n<summary>More</summary>\n\nHidden\n\n</details>\n\nH<sub>2</sub>O x<sup>2</sup> <kbd>Ctrl</kbd> <u>under</u> &amp; &copy; &#35;\n'],
  ['wrapped prose', 'A paragraph that is\nwrapped over three\nlines of text.\n\nHard break\\\nand two spaces  \nend\n'],
  ['reference links and titles', 'See [the site][site] and [x] and [t](u "title") and <https://a.b>.\n\n[site]: https://example.com "Example"\n[x]: /x\n\nEnd of [site]\n'],
  ['footnotes', 'A claim.[^1] Another.[^note]\n\n[^1]: The source.\n[^note]: More\n    text.\n\nAfter\n'],
  ['definitions right before a list', 'Text[^1]\n\n[^1]: Footnote.\n\n- [x] done\n- [ ] open item\n'],
  ['table alignment', 'Intro\n\n| Left | Centre | Right |\n|:-----|:------:|------:|\n| a    |   b    |     c |\n| `d\\|e` | **f** | g |\n'],
  ['nested quotes', '> outer\n> > inner\n> back\n\n> one paragraph\n> quoted\n'],
  ['indented code', 'Para\n\n    indented code\n    more\n\nafter\n'],
  ['tilde fences', '~~~python\nprint("x")\n~~~\n\n````md\n```\ninner\n```\n````\n\ntext\n'],
  ['task lists', '- [ ] open\n- [x] done\n  - [X] nested done\n* [ ] star task\n'],
  ['setext headings', 'Title\n=====\n\nSub\n---\n\nBody\n'],
  ['star bullets and nesting', '* one\n* two\n    * four-space nested\n    * again\n\n+ plus\n'],
  ['ordered list starting at 3', '3. three\n4. four\n\n1) paren\n2) next\n'],
  ['math and front-matter-like block', '---\nnot: yaml\n---\n\n$$\nx^2\n$$\n\nInline $a_b$ math\n'],
  ['emphasis kinds', '*a* _b_ **c** __d__ ~~e~~ `f` ***g*** h\n'],
  ['no final line end', 'first\n\nlast line'],
  ['blank lines kept', '\n\nfirst\n\n\n\nsecond\n\n\n'],
  ['loose list', '- a\n\n- b\n\n- c\n'],
  ['entities and specials', 'Fish &amp; chips &lt;tag&gt; 100% R&D #hash C++ <3 $5 and $6\n'],
  ['empty paragraph marker', 'a\n\n\u00a0\n\nb\n'],
  ['image width tag', '<img src="a b.png" alt="x" width="300">\n\ntext\n'],
  ['closed ATX heading and links with marks', '## Title ##\n\nA [**bold** link](https://x.y/a_b_c) and https://plain.url/x_y and <b>raw</b>\n'],
  ['list items with blocks inside', '1. first\n\n   para in item\n\n   ```sh\n   run\n   ```\n2. second  \n   broken line\n   - inner `code` end\n'],
  ['line starts that look like blocks', 'Year\n2024. was long\n\nA < b > c and a -> b\n+ not in a list\n'],
  ['line breaks after links and code', 'A [link](https://x.y)\nand `code`\nand **bold**\nend\n\n- `item` text\n  more\n'],
  ['underscore emphasis around a link', '_Made by [a tool](https://x.y/t), on a day._ End\n'],
  ['code in links and marks', 'See [`api`](https://x.y/api) and **`bold code`** and [*em*](u) end\n'],
  ['quote with a list and a trailing paragraph', '> - a\n> - b\n\nText with trailing spaces   \n'],
  ['alert quote and lazy continuation', '> [!NOTE]\n> Useful.\n\n> quoted\nlazy line\n\nEnd\n'],
  ['tab-indented list', '-\tone\n-\ttwo\n\t-\tnested\n\nEnd\n'],
  ['byte order mark and invisible characters', '\ufeff# Title\n\na\u00a0b\u200bc d\n'],
  ['table without outer pipes', 'a | b\n--|--\n1 | 2\n\nEnd\n'],
  ['every escapable character', '\\\\ \\` \\* \\_ \\{ \\} \\[ \\] \\( \\) \\# \\+ \\- \\. \\! \\| \\~ \\< \\>\n']
];

describe('lossless round trip', () => {
  it.each(CORPUS)('%s: opening writes nothing, one typed character is the only change', async (_name, note) => {
    const { view, editor } = await open(note);
    expect(view.bodyIfChanged()).toBeNull();
    expect(view.serializeBody()).toBe(note);
    typeAtEnd(editor, '!');
    expect(view.bodyIfChanged()).toBe(plusAtEnd(note, '!'));
  });

  it.each(CORPUS.slice(0, 8))('%s: undoing the edit writes the original bytes', async (_name, note) => {
    const { view, editor } = await open(note);
    typeAtEnd(editor, '!');
    expect(view.bodyIfChanged()).not.toBeNull();
    editor.undo();
    expect(view.serializeBody()).toBe(note);
  });
});

// A long note is read from its start as far as it is shown; the rest later. Every stop between
// blocks must leave the units, blocks and hints a read of the whole note gives.
describe('reading a note in steps', () => {
  const joined = CORPUS.map(([, note]) => note.replace(/\r?\n?$/, '\n')).join('\n');
  const STEPPED: Array<[string, string]> = [
    ...CORPUS,
    ['the whole corpus as one note', joined],
    ['a reference defined at the end', `[early][late] link\n\n${'Text\n\n'.repeat(20)}[late]: /far\n`],
    ['a loose list and a fence with blank lines across stops', `- a\n\n- b\n\n\n- c\n\n\`\`\`\n\nx\n\n\`\`\`\n\n<div>\n\nhtml\n\n</div>\n\n    code\n\n    more\nlast`]
  ];

  it.each(STEPPED)('%s', (name, note) => {
    const whole = readBody(note);
    for (const step of [1, 7, 40]) {
      const reader = new BodyReader(note);
      let rounds = 0;
      while (!reader.complete) {
        reader.readMore(step);
        rounds++;
      }
      expect(reader.result(), `steps of ${step}`).toEqual(whole);
      // Without reference definitions, a read stops at every block boundary it is asked to.
      if (step === 1 && name.startsWith('a loose list')) expect(rounds).toBeGreaterThan(5);
    }
    const units = whole.units.map((unit, index) => unit.text + whole.separators[index]);
    expect(whole.leading + units.join('')).toBe(note);
  });

  it('never stops before a reference definition: the link at the start is read as one', () => {
    const reader = new BodyReader(`See [early][late].\n\n${'Text\n\n'.repeat(20)}[late]: /far\n`);
    reader.readMore(1);
    expect(reader.complete).toBe(true);
    expect(reader.blocks[0].content).toEqual([
      { type: 'text', text: 'See ', styles: {} },
      { type: 'link', href: '/far', content: [{ type: 'text', text: 'early', styles: {} }] },
      { type: 'text', text: '.', styles: {} }
    ]);
  });
});

type Inline = { type: string; text?: string; styles?: Record<string, unknown>; content?: Inline[] };

/** Inline content as merged runs, white space unstyled: the writer may end a mark before a space. */
function runs(content: Inline[]): Inline[] {
  const out: Inline[] = [];
  for (const node of content) {
    if (node.type !== 'text') {
      out.push(node.content ? { ...node, content: runs(node.content) } : node);
      continue;
    }
    for (const char of node.text ?? '') {
      const styles = /\s/.test(char) ? {} : (node.styles ?? {});
      const last = out[out.length - 1];
      if (last?.type === 'text' && JSON.stringify(last.styles) === JSON.stringify(styles)) last.text += char;
      else out.push({ type: 'text', text: char, styles });
    }
  }
  return out;
}

/** The document without block ids, for comparing what two loads show. */
function shown(editor: Editor): string {
  return JSON.stringify(editor.document, (key, value) => {
    if (key === 'id') return undefined;
    if (key === 'content' && Array.isArray(value)) return runs(value as Inline[]);
    return value;
  });
}

/** Types `text` at the start of the first text of the document (raw source aside). */
function typeAtStart(editor: Editor, text: string) {
  const view = editor.prosemirrorView!;
  let start = -1;
  view.state.doc.descendants((node, pos) => {
    if (start < 0 && node.isTextblock && node.type.name !== 'rawMarkdown') start = pos + 1;
    return start < 0;
  });
  view.dispatch(view.state.tr.insertText(text, start));
}

describe('blocks the writer writes', () => {
  it.each(CORPUS)('%s: an edited note reads back as the document that was edited', async (_name, note) => {
    const { view, editor } = await open(note);
    typeAtStart(editor, 'Q ');
    typeAtEnd(editor, ' *R*');
    const saved = view.serializeBody();
    const again = await open(saved);
    expect(shown(again.editor)).toBe(shown(editor));
  });
});

describe('what the editor shows', () => {
  it('loads inline images as pictures and unknown inline source as raw nodes', async () => {
    const { element } = await open('See ![a](a.png) here &amp; <kbd>K</kbd>.\n\n<div>\nblock\n</div>\n');
    expect(element.querySelector('img.qv-inline-image')?.getAttribute('alt')).toBe('a');
    expect([...element.querySelectorAll('.qv-raw-inline')].map((node) => node.textContent)).toEqual(['&', '<kbd>', '</kbd>']);
    expect(element.querySelector('.qv-raw-block')?.textContent).toBe('<div>\nblock\n</div>');
  });

  it('writes typed Markdown characters as literal text', async () => {
    const { view, editor } = await open('Start\n');
    typeAtEnd(editor, ' *y* [z](w.md) # _u_ <b> &amp; 1. `c`');
    const body = view.serializeBody();
    const again = await open(body);
    expect(again.editor.document[0].content).toEqual([
      { type: 'text', text: 'Start *y* [z](w.md) # _u_ <b> &amp; 1. `c`', styles: {} }
    ]);
  });

  it('keeps Markdown characters typed on the keyboard as text', async () => {
    const { view, editor } = await open('Start\n');
    const pm = editor.prosemirrorView!;
    editor.setTextCursorPosition(editor.document[0], 'end');
    for (const char of ' *y* **b** `c` ~~s~~') {
      const at = pm.state.selection.from;
      const handled = pm.someProp('handleTextInput', (handle) => handle(pm, at, at, char, () => pm.state.tr.insertText(char, at)));
      if (!handled) pm.dispatch(pm.state.tr.insertText(char, at));
    }
    expect(view.serializeBody()).toBe('Start \\*y\\* \\*\\*b\\*\\* \\`c\\` \\~\\~s\\~\\~\n');
  });

  it('writes an edited paragraph with its line breaks as plain line breaks', async () => {
    const { view, editor } = await open('one\ntwo\n');
    typeAtEnd(editor, '\nthree');
    expect(view.serializeBody()).toBe('one\ntwo\nthree\n');
  });

  it('writes new blocks with the note line ends and keeps neighbours as written', async () => {
    const { view, editor } = await open('* a\r\n* b\r\n\r\nPara\r\n');
    editor.insertBlocks([{ type: 'bulletListItem', content: 'new' }], editor.document[1], 'after');
    editor.insertBlocks([{ type: 'paragraph', content: 'tail *x*' }], editor.document[3], 'after');
    expect(view.serializeBody()).toBe('* a\r\n* b\r\n* new\r\n\r\nPara\r\n\r\ntail \\*x*\r\n');
  });
});

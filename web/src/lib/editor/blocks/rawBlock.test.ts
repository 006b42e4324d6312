import { describe, expect, it } from 'vitest';
import { closeRichViewsAfterEach, openRichView } from '../testing/richViews';

closeRichViewsAfterEach();
const open = (body: string) => openRichView(body);

type Editor = Awaited<ReturnType<typeof open>>['editor'];

/** Where the `n`-th raw block's text ends in the document. */
function rawEnd(editor: Editor, n = 0): number {
  let seen = 0;
  let end = -1;
  editor.prosemirrorView!.state.doc.descendants((node, pos) => {
    if (node.type.name === 'rawMarkdown' && seen++ === n) end = pos + node.nodeSize - 1;
  });
  return end;
}

function typeInRaw(editor: Editor, text: string, n = 0) {
  const pm = editor.prosemirrorView!;
  pm.dispatch(pm.state.tr.insertText(text, rawEnd(editor, n)));
}

describe('raw blocks', () => {
  it.each([
    ['an HTML block', 'Intro\n\n<details>\n<summary>More</summary>\n</details>\n\nEnd\n', 0, 'Intro\n\n<details>\n<summary>More</summary>\n</details>!\n\nEnd\n'],
    ['a reference definition at the end', 'Para [ref]\n\n[ref]: https://example.com\n', 0, 'Para [ref]\n\n[ref]: https://example.com!\n'],
    ['indented code', 'Para\n\n    code\n      more\n\nafter\n', 0, 'Para\n\n    code\n      more!\n\nafter\n'],
    ['a quote holding a list', '> - a\n> - b\n', 0, '> - a\n> - b!\n'],
    ['HTML in a tight list item', '- item\n  <div>\n  x\n  </div>\n- next\n', 0, '- item\n  <div>\n  x\n  </div>!\n- next\n'],
    ['HTML with CRLF line ends', 'A\r\n\r\n<div>\r\none\r\n</div>\r\n', 0, 'A\r\n\r\n<div>\r\none\r\n</div>!\r\n']
  ])('%s is edited as its source: the note changes only by what was typed, and undo gives it back', async (_name, note, n, saved) => {
    const { view, editor } = await open(note);
    typeInRaw(editor, '!', n);
    expect(view.serializeBody()).toBe(saved);
    editor.undo();
    expect(view.serializeBody()).toBe(note);
  });

  it('takes a line break typed into it as a line of its source, as a code block does', async () => {
    const { view, editor, element } = await open('<div>\none\n</div>\n\nEnd\n');
    expect(element.querySelector('.qv-raw-block')?.closest('[contenteditable="false"]')).toBeNull();
    const pm = editor.prosemirrorView!;
    editor.setTextCursorPosition(editor.document[0], 'end');
    pm.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    typeInRaw(editor, 'two');
    expect(view.serializeBody()).toBe('<div>\none\n</div>\ntwo\n\nEnd\n');
    expect(editor.document.map((block) => block.type)).toEqual(['rawMarkdown', 'paragraph']);
  });
});

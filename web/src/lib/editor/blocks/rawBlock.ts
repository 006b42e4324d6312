// A stretch of Markdown the editor has no block for (HTML, reference definitions, indented code,
// a quote holding a list, ...): shown as its source and edited as that source, the way a code
// block's text is, so the note changes only by what is typed in it. It has no language and no
// highlighting, and its keys are the code block's: Enter adds a line (twice at its end leaves
// it), Shift+Enter adds a paragraph after it, Tab adds two spaces, Delete removes it once empty.
import { createBlockSpec, createExtension } from '@blocknote/core';

const TYPE = 'rawMarkdown';

interface Editor {
  getTextCursorPosition(): { block: { type: string }; nextBlock?: unknown };
  transact<T>(work: (tr: Transaction) => T): T;
  removeBlocks(blocks: unknown[]): unknown;
  insertBlocks(blocks: Array<{ type: string }>, reference: unknown, placement: 'after'): unknown[];
  setTextCursorPosition(block: unknown, placement: 'start'): void;
}

interface Transaction {
  selection: { $from: { pos: number; parentOffset: number; parent: { textContent: string; nodeSize: number } } };
  insertText(text: string): unknown;
  delete(from: number, to: number): unknown;
}

type Keys = Record<string, (context: { editor: Editor }) => boolean>;

const inRaw = (editor: Editor) => editor.getTextCursorPosition().block.type === TYPE;

function paragraphAfter(editor: Editor, block: unknown): true {
  const [added] = editor.insertBlocks([{ type: 'paragraph' }], block, 'after');
  editor.setTextCursorPosition(added, 'start');
  return true;
}

const keyboardShortcuts: Keys = {
  Enter: ({ editor }) =>
    inRaw(editor) &&
    editor.transact((tr) => {
      const { block, nextBlock } = editor.getTextCursorPosition();
      const { $from } = tr.selection;
      const atEnd = $from.parentOffset === $from.parent.nodeSize - 2;
      if (atEnd && $from.parent.textContent.endsWith('\n\n')) {
        tr.delete($from.pos - 2, $from.pos);
        if (nextBlock) {
          editor.setTextCursorPosition(nextBlock, 'start');
          return true;
        }
        return paragraphAfter(editor, block);
      }
      tr.insertText('\n');
      return true;
    }),
  'Shift-Enter': ({ editor }) => inRaw(editor) && editor.transact(() => paragraphAfter(editor, editor.getTextCursorPosition().block)),
  Tab: ({ editor }) => inRaw(editor) && editor.transact((tr) => (tr.insertText('  '), true)),
  Delete: ({ editor }) =>
    inRaw(editor) &&
    editor.transact((tr) => {
      if (tr.selection.$from.parent.textContent !== '') return false;
      editor.removeBlocks([editor.getTextCursorPosition().block]);
      return true;
    })
};

export const rawMarkdownBlock = createBlockSpec(
  { type: TYPE, propSchema: {}, content: 'plain' },
  {
    meta: { code: true, defining: true, isolating: false },
    render: () => {
      const pre = document.createElement('pre');
      pre.className = 'qv-raw-block';
      pre.spellcheck = false;
      const code = document.createElement('code');
      pre.appendChild(code);
      return { dom: pre, contentDOM: code };
    }
  },
  [createExtension({ key: 'raw-markdown-keys', keyboardShortcuts: keyboardShortcuts as never })]
);

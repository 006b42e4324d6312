import { describe, expect, it, vi } from 'vitest';
import { closeRichViewsAfterEach, openRichView } from '../testing/richViews';

closeRichViewsAfterEach();

const NOTE = 'Intro\n\n```ts\nconst a = 42;\n```\n\nBetween\n\n```python\nx = 1\n```\n\nEnd\n';

/** The coloured token texts of each code block, in order. */
function tokens(element: HTMLElement): string[][] {
  return [...element.querySelectorAll('[data-content-type="codeBlock"] code')].map((code) =>
    [...code.querySelectorAll('span.shiki')].map((span) => span.textContent ?? '')
  );
}

describe('code colouring that follows the edit', () => {
  it('keeps the colouring of untouched blocks and colours again the block typed in', async () => {
    const { editor, element } = await openRichView(NOTE);
    await vi.waitFor(() => expect(tokens(element).every((block) => block.length > 0)).toBe(true), { timeout: 10_000 });
    const python = tokens(element)[1];
    const view = editor.prosemirrorView!;
    // Typing in prose above the blocks moves their colouring with them.
    view.dispatch(view.state.tr.insertText('more ', 1 + 2));
    expect(tokens(element)[1]).toEqual(python);
    // Typing in the first block colours what was typed.
    let codeStart = -1;
    view.state.doc.descendants((node, pos) => {
      if (codeStart < 0 && node.type.name === 'codeBlock') codeStart = pos + 1;
      return codeStart < 0;
    });
    view.dispatch(view.state.tr.insertText('let b = 7;\n', codeStart));
    await vi.waitFor(() => expect(tokens(element)[0]).toContain('let'));
    expect(tokens(element)[0].join('')).toBe('let b = 7;\nconst a = 42;'.replace('\n', ''));
    expect(tokens(element)[1]).toEqual(python);
  });

  it('colours a block whose language is changed to one not loaded yet', async () => {
    const { editor, element } = await openRichView('```\nfn main() {}\n```\n');
    const block = editor.document[0];
    editor.updateBlock(block, { props: { language: 'rust' } } as never);
    await vi.waitFor(() => expect(tokens(element)[0]).toContain('fn'), { timeout: 10_000 });
  });
});

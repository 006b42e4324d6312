import { describe, expect, it, vi } from 'vitest';
import { closeRichViewsAfterEach, openRichView } from '../testing/richViews';
import { COLOUR_CODE_WHEN_SHOWN } from './colourLater';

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

  it('colours a change touching much code partly at once and the rest when idle, through later edits', async () => {
    const { editor, element } = await openRichView('Intro\n\n```ts\nconst a = 1;\n```\n');
    await vi.waitFor(() => expect(tokens(element)[0].length).toBeGreaterThan(0), { timeout: 10_000 });
    const code = `// block\n${'const value = compute(1, 2, "text");\n'.repeat(12)}`;
    const many = Array.from({ length: 40 }, () => ({ type: 'codeBlock', props: { language: 'ts' }, content: code }));
    editor.insertBlocks(many as never, editor.document[1], 'after');
    const codeTexts = () => [...element.querySelectorAll('[data-content-type="codeBlock"] code')].map((block) => block.textContent ?? '');
    const allColoured = () => tokens(element).every((block, i) => block.join('') === codeTexts()[i].replace(/\n/g, ''));
    expect(tokens(element)[1].length).toBeGreaterThan(0);
    expect(tokens(element).some((block) => block.length === 0)).toBe(true);
    // Edits while blocks wait move them: typing above all of them and inside the last one.
    const view = editor.prosemirrorView!;
    view.dispatch(view.state.tr.insertText('more ', 3));
    let lastCode = -1;
    view.state.doc.descendants((node, pos) => {
      if (node.type.name === 'codeBlock') lastCode = pos + 1;
    });
    view.dispatch(view.state.tr.insertText('let b = 7;\n', lastCode));
    await vi.waitFor(() => expect(allColoured()).toBe(true), { timeout: 10_000 });
    expect(tokens(element).at(-1)).toContain('let');
    // Blocks added for later (the rest of a long note) wait until they are near the view.
    const added = view.state.schema.nodes.blockContainer.create(null, view.state.schema.nodes.codeBlock.create({ language: 'ts' }, view.state.schema.text('const later = 1;')));
    view.dispatch(view.state.tr.insert(1, added).setMeta(COLOUR_CODE_WHEN_SHOWN, true));
    expect(tokens(element)[0]).toEqual([]);
    await vi.waitFor(() => expect(tokens(element)[0].join('')).toBe('const later = 1;'), { timeout: 10_000 });
  });

  it('colours a block whose language is changed to one not loaded yet', async () => {
    const { editor, element } = await openRichView('```\nfn main() {}\n```\n');
    const block = editor.document[0];
    editor.updateBlock(block, { props: { language: 'rust' } } as never);
    await vi.waitFor(() => expect(tokens(element)[0]).toContain('fn'), { timeout: 10_000 });
  });
});

describe('a highlighter that cannot load', () => {
  it('leaves the code plain and raises nothing', async () => {
    const { Schema } = await import('prosemirror-model');
    const { EditorState } = await import('prosemirror-state');
    const { EditorView } = await import('prosemirror-view');
    const { CodeHighlightingExtension } = await import('./codeHighlighting');
    const schema = new Schema({
      nodes: { doc: { content: 'code+' }, code: { content: 'text*', attrs: { language: { default: 'ts' } }, toDOM: () => ['pre', 0] }, text: {} }
    });
    const entry = CodeHighlightingExtension({
      nodeType: 'code',
      language: (node) => String(node.attrs.language),
      createHighlighter: () => Promise.reject(new Error('no grammar files'))
    }) as unknown;
    const extension = (typeof entry === 'function' ? entry({}) : entry) as { prosemirrorPlugins: never[] };
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const doc = schema.node('doc', null, [schema.node('code', null, [schema.text('const a = 1;')])]);
    const view = new EditorView(document.createElement('div'), { state: EditorState.create({ doc, plugins: extension.prosemirrorPlugins }) });
    await vi.waitFor(() => expect(logged).toHaveBeenCalled());
    view.dispatch(view.state.tr.insertText('x', 1));
    expect(view.dom.querySelectorAll('span.shiki')).toHaveLength(0);
    view.destroy();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '$lib/i18n';
import { closeRichViewsAfterEach, openRichView } from '../testing/richViews';
import { resetMermaidViews } from './mermaidBlock';

const renders: string[] = [];
vi.mock('./mermaidRender', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./mermaidRender')>()),
  renderMermaid: async (source: string) => {
    renders.push(source);
    return source.includes('bad') ? { error: 'Parse error on line 1' } : { svg: `<svg class="drawn"><text>${source.length}</text></svg>` };
  }
}));

beforeEach(() => i18n.setLocale('en'));
closeRichViewsAfterEach();
afterEach(() => {
  renders.length = 0;
  resetMermaidViews();
});

const open = (body: string) => openRichView(body);

type Editor = Awaited<ReturnType<typeof open>>['editor'];

/** Types `text` at the end of the first code block's code. */
function typeInCode(editor: Editor, text: string) {
  const pm = editor.prosemirrorView!;
  let end = -1;
  pm.state.doc.descendants((node, pos) => {
    if (end < 0 && node.type.name === 'codeBlock') end = pos + node.nodeSize - 1;
  });
  pm.dispatch(pm.state.tr.insertText(text, end));
}

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(null)));

describe('code fences', () => {
  it.each([
    ['an alias', '```ts\nlet a = 1;\n```\n'],
    ['no language', 'Intro\n\n```\nplain\n```\n'],
    ['a tilde fence', '~~~python\nprint("x")\n~~~\n'],
    ['a longer fence around a fence', '````md\n```\ninner\n```\n````\n'],
    ['an empty block', '```js\n```\n'],
    ['a diagram', '```mermaid\ngraph TD;\n    A-->B\n```\n'],
    ['a diagram in a tilde fence', '~~~~mermaid\ngraph LR;\n  x-->y\n~~~~\n'],
    ['an empty diagram', '```mermaid\n```\n']
  ])('%s loads and writes back byte for byte when untouched', async (_name, note) => {
    const { view } = await open(note);
    expect(view.bodyIfChanged()).toBeNull();
    expect(view.serializeBody()).toBe(note);
  });

  it('keeps the language as written and shows an alias by its name', async () => {
    const { editor, element } = await open('```ts\nlet a;\n```\n\n```golang\nx\n```\n\n```kotlin\ny\n```\n');
    expect(editor.document.map((block) => block.props)).toEqual([{ language: 'ts' }, { language: 'golang' }, { language: 'kotlin' }]);
    const pickers = [...element.querySelectorAll<HTMLSelectElement>('[data-content-type="codeBlock"] select')];
    expect(pickers.slice(0, 2).map((picker) => picker.selectedOptions[0]?.text)).toEqual(['TypeScript', 'Go']);
    // The full list is built when the picker is first pressed or focused, keeping the shown row;
    // a language outside the table shows no row before and after.
    expect(pickers[0].options).toHaveLength(1);
    pickers[0].dispatchEvent(new MouseEvent('mousedown'));
    pickers[2].dispatchEvent(new FocusEvent('focus'));
    expect(pickers[0].options).toHaveLength(25);
    expect(pickers[0].selectedOptions[0]?.text).toBe('TypeScript');
    expect(pickers[2].options).toHaveLength(25);
    expect(pickers[2].selectedIndex).toBe(-1);
    pickers[2].value = 'python';
    pickers[2].dispatchEvent(new Event('change'));
    expect(editor.document[2].props).toEqual({ language: 'python' });
  });

  it.each([
    ['an alias stays an alias', '```ts\nlet a = 1;\n```\n', '```ts\nlet a = 1;!\n```\n'],
    ['a fence without language is labelled text', 'Intro\n\n```\nplain\n```\n', 'Intro\n\n```text\nplain!\n```\n'],
    ['a tilde fence stays a tilde fence', '~~~python\nx\n~~~\n', '~~~python\nx!\n~~~\n'],
    ['a longer fence keeps its length', '````md\n```\ninner\n```\n````\n', '````md\n```\ninner\n```!\n````\n'],
    ['CRLF line ends stay', '```sh\r\nrun\r\n```\r\n', '```sh\r\nrun!\r\n```\r\n'],
    ['a fence in a tight list item keeps its indentation and the list tight', '- item\n  ```\n  code\n\n  more\n  ```\n- next\n', '- item\n  ```text\n  code\n\n  more!\n  ```\n- next\n'],
    ['a fence indented past its item keeps its indentation', '1. first\n\n     ```sh\n     run\n     ```\n2. second\n', '1. first\n\n     ```sh\n     run!\n     ```\n2. second\n'],
    ['a fence in a nested item', '- a\n  - b\n    ```js\n    x\n    ```\n- c\n', '- a\n  - b\n    ```js\n    x!\n    ```\n- c\n'],
    ['a fence in a CRLF list item', '- item\r\n  ```sh\r\n  run\r\n  ```\r\n- next\r\n', '- item\r\n  ```sh\r\n  run!\r\n  ```\r\n- next\r\n']
  ])('a changed code block: %s', async (_name, note, saved) => {
    const { view, editor } = await open(note);
    typeInCode(editor, '!');
    expect(view.serializeBody()).toBe(saved);
    editor.undo();
    expect(view.serializeBody()).toBe(note);
  });

  it('turns three backticks, a word and a space into a code block of the word\'s language', async () => {
    const { view, editor } = await open('Start\n');
    editor.insertBlocks([{ type: 'paragraph' }], editor.document[0], 'after');
    editor.setTextCursorPosition(editor.document[1], 'end');
    const pm = editor.prosemirrorView!;
    for (const char of '```golang ') {
      const at = pm.state.selection.from;
      const handled = pm.someProp('handleTextInput', (handle) => handle(pm, at, at, char, () => pm.state.tr.insertText(char, at)));
      if (!handled) pm.dispatch(pm.state.tr.insertText(char, at));
    }
    expect(editor.document[1].type).toBe('codeBlock');
    expect(editor.document[1].props).toEqual({ language: 'go' });
    typeInCode(editor, 'x');
    expect(view.serializeBody()).toBe('Start\n\n```go\nx\n```\n');
  });

  it('changes nothing from the picker or the diagram source once the document is read-only', async () => {
    const { view, editor, element } = await open('```ts\nx\n```\n\n```mermaid\ngraph TD;\n```\n');
    view.setReadonly(true);
    const picker = element.querySelector<HTMLSelectElement>('[data-content-type="codeBlock"] select')!;
    picker.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(picker.disabled).toBe(true);
    picker.value = 'python';
    picker.dispatchEvent(new Event('change', { bubbles: true }));
    expect(picker.value).toBe('typescript');
    const source = element.querySelector<HTMLTextAreaElement>('.qv-mermaid-source')!;
    source.dispatchEvent(new FocusEvent('focus'));
    expect(source.readOnly).toBe(true);
    source.value = 'pie';
    source.dispatchEvent(new FocusEvent('blur'));
    expect(editor.document.map((block) => block.props)).toEqual([{ language: 'ts' }, { code: 'graph TD;' }]);
  });

  it('writes a picked language as its key', async () => {
    const { view, element } = await open('```\nx\n```\n');
    const picker = element.querySelector<HTMLSelectElement>('[data-content-type="codeBlock"] select')!;
    picker.dispatchEvent(new MouseEvent('mousedown'));
    picker.value = 'python';
    picker.dispatchEvent(new Event('change', { bubbles: true }));
    expect(view.serializeBody()).toBe('```python\nx\n```\n');
  });

  it('reads a mermaid fence as a diagram and writes a changed one as a mermaid fence', async () => {
    const { view, editor } = await open('Top\n\n~~~mermaid\ngraph TD;\n  A-->B\n~~~\n');
    const diagram = editor.document[1];
    expect(diagram.type).toBe('mermaid');
    expect(diagram.props).toEqual({ code: 'graph TD;\n  A-->B' });
    editor.updateBlock(diagram, { props: { code: 'graph LR;\n  B-->C' } });
    expect(view.serializeBody()).toBe('Top\n\n~~~mermaid\ngraph LR;\n  B-->C\n~~~\n');
    editor.insertBlocks([{ type: 'mermaid', props: { code: 'pie\n ```x' } } as never], editor.document[1], 'after');
    expect(view.serializeBody()).toBe('Top\n\n~~~mermaid\ngraph LR;\n  B-->C\n~~~\n\n```mermaid\npie\n ```x\n```\n');
  });
});

describe('the diagram block', () => {
  const parts = (element: HTMLElement) => {
    const container = element.querySelector<HTMLElement>('.qv-mermaid')!;
    return {
      container,
      toggle: container.querySelector<HTMLButtonElement>('.qv-mermaid-toggle')!,
      diagram: container.querySelector<HTMLElement>('.qv-mermaid-diagram')!,
      source: container.querySelector<HTMLTextAreaElement>('.qv-mermaid-source')!
    };
  };
  const press = (button: HTMLElement) => button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));

  it('opens a diagram with source as the diagram and an empty one as code', async () => {
    const { element } = await open('```mermaid\ngraph TD;\n  A-->B\n```\n\n```mermaid\n```\n');
    const [full, empty] = [...element.querySelectorAll<HTMLElement>('.qv-mermaid')];
    expect(full.dataset.view).toBe('diagram');
    expect(empty.dataset.view).toBe('code');
    await vi.waitFor(() => expect(full.querySelector('svg.drawn')).not.toBeNull());
    expect(renders).toEqual(['graph TD;\n  A-->B']);
    expect(full.querySelector('.qv-mermaid-toggle')!.textContent).toBe('Code');
    expect(empty.querySelector('.qv-mermaid-toggle')!.textContent).toBe('Diagram');
  });

  it('shows the library error inside the block', async () => {
    const { element } = await open('```mermaid\nbad graph\n```\n');
    const { diagram } = parts(element);
    await vi.waitFor(() => expect(diagram.classList.contains('qv-mermaid-error')).toBe(true));
    expect(diagram.textContent).toBe('Mermaid error: Parse error on line 1');
  });

  it('commits typed source once when switching back to the diagram', async () => {
    const { view, element } = await open('```mermaid\ngraph TD;\n  A-->B\n```\n');
    let { toggle, source, container } = parts(element);
    await vi.waitFor(() => expect(renders).toHaveLength(1));
    press(toggle);
    expect(container.dataset.view).toBe('code');
    expect(view.bodyIfChanged()).toBeNull();
    source.value = 'graph TD;\n  A-->C';
    press(toggle);
    ({ container } = parts(element));
    expect(container.dataset.view).toBe('diagram');
    await vi.waitFor(() => expect(renders).toEqual(['graph TD;\n  A-->B', 'graph TD;\n  A-->C']));
    expect(view.serializeBody()).toBe('```mermaid\ngraph TD;\n  A-->C\n```\n');
  });

  it('commits on leaving the text area and stays in the code view', async () => {
    const { view, element } = await open('```mermaid\ngraph TD;\n  A-->B\n```\n');
    let { toggle, source } = parts(element);
    press(toggle);
    source.value = 'graph TD;\n  X-->Y';
    source.dispatchEvent(new FocusEvent('blur'));
    expect(view.serializeBody()).toBe('```mermaid\ngraph TD;\n  X-->Y\n```\n');
    ({ source } = parts(element));
    expect(parts(element).container.dataset.view).toBe('code');
    expect(source.value).toBe('graph TD;\n  X-->Y');
  });

  it('focuses a freshly inserted empty diagram, never a rebuilt one', async () => {
    const { editor, element } = await open('Text\n');
    editor.insertBlocks([{ type: 'mermaid' } as never], editor.document[0], 'after');
    await frame();
    expect(document.activeElement).toBe(parts(element).source);
    (document.activeElement as HTMLElement).blur();
    editor.updateBlock(editor.document[1], { props: { code: 'graph TD;' } } as never);
    await frame();
    expect(document.activeElement).not.toBe(parts(element).source);
    expect(parts(element).container.dataset.view).toBe('code');
  });
});

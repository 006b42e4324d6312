// The code block: the library's own (its keys, its fence shortcut, its plain-text content) with
// the languages of our table, a picker that understands aliases, and Shiki highlighting loaded
// on first use. The stored language is kept as written; "ts" is shown and highlighted as
// TypeScript and stays "ts" in the note.
import {
  createBlockSpec,
  createCodeBlockConfig,
  createCodeBlockSpec,
  createPreCode,
  parsePreCode,
  parsePreCodeContent
} from '@blocknote/core';
import type { ColorScheme } from '../schema';
import { CodeHighlightingExtension } from './codeHighlighting';
import { DEFAULT_LANGUAGE, highlightLanguage, languageKey, SUPPORTED_LANGUAGES } from './languages';

const options = {
  indentLineWithTab: true,
  defaultLanguage: DEFAULT_LANGUAGE,
  supportedLanguages: SUPPORTED_LANGUAGES
};

interface EditorLike {
  isEditable: boolean;
  updateBlock(id: string, update: { props: { language: string } }): unknown;
}

/**
 * The language picker: the table's names in order, showing the row of the stored key or alias.
 * Until it is first pressed or focused it holds only the shown row: a long note has a thousand
 * code blocks, and their full lists were a third of the elements the page had to add.
 */
function languagePicker(block: { id: string; props: { language: string } }, editor: EditorLike) {
  const select = document.createElement('select');
  const addOption = (key: string) => {
    const option = document.createElement('option');
    option.value = key;
    option.text = SUPPORTED_LANGUAGES[key].name;
    select.appendChild(option);
  };
  // A language outside the table selects no row.
  const key = languageKey(block.props.language);
  const showStored = () => {
    if (key === null) select.selectedIndex = -1;
    else select.value = key;
  };
  if (key !== null) addOption(key);
  let complete = false;
  const fill = () => {
    if (complete) return;
    complete = true;
    select.replaceChildren();
    for (const each of Object.keys(SUPPORTED_LANGUAGES)) addOption(each);
    showStored();
  };
  showStored();
  // The document can turn read-only after the block was drawn: the picker then changes nothing.
  const onChange = () => {
    if (editor.isEditable) editor.updateBlock(block.id, { props: { language: select.value } });
    else showStored();
  };
  const onPress = () => {
    fill();
    select.disabled = !editor.isEditable;
  };
  select.disabled = !editor.isEditable;
  select.addEventListener('change', onChange);
  select.addEventListener('mousedown', onPress);
  select.addEventListener('focus', fill);
  const wrapper = document.createElement('div');
  wrapper.contentEditable = 'false';
  wrapper.appendChild(select);
  return {
    dom: wrapper,
    destroy: () => {
      select.removeEventListener('change', onChange);
      select.removeEventListener('mousedown', onPress);
      select.removeEventListener('focus', fill);
    }
  };
}

/**
 * Settles once the frame after the current one has been drawn. Building the first grammar's
 * expressions keeps the page busy for a long while here, so the highlighter is fetched only
 * after the note it colours has been shown.
 */
function afterNextFrame(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

export function createQuivetCodeBlockSpec(scheme: ColorScheme) {
  const base = createCodeBlockSpec(options);
  const highlighting = CodeHighlightingExtension({
    nodeType: 'codeBlock',
    language: (node) => highlightLanguage(String(node.attrs.language ?? '')) ?? undefined,
    createHighlighter: () =>
      afterNextFrame()
        .then(() => import('./shikiBundle'))
        .then((bundle) => bundle.createQuivetHighlighter(scheme))
  });
  return createBlockSpec(
    createCodeBlockConfig(options),
    {
      meta: {
        code: true,
        defining: true,
        isolating: false,
        // Plain text and languages outside the table are shown without highlighting.
        highlight: (block: { props: { language: string } }) => highlightLanguage(block.props.language) ?? undefined
      },
      parse: (element: HTMLElement) => parsePreCode(element),
      parseContent: (context) => parsePreCodeContent(context, 'codeBlock'),
      render: (block, editor) => {
        const picker = languagePicker(block as never, editor as unknown as EditorLike);
        const pre = document.createElement('pre');
        // The highlighter colours every token for both themes; the scheme picks one of them.
        pre.dataset.scheme = scheme;
        const code = document.createElement('code');
        pre.appendChild(code);
        const dom = document.createDocumentFragment();
        dom.append(picker.dom, pre);
        return { dom, contentDOM: code, destroy: picker.destroy };
      },
      toExternalHTML: (block) => createPreCode(block as never)
    },
    [...(base.extensions ?? []), highlighting]
  )();
}

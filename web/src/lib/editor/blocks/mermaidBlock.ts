// The diagram block: a Mermaid source shown as its diagram or as an editable text area. Which
// of the two a block shows lives in memory only, never in the note, so the note's text is the
// same whichever view a block was left in. The source is committed on blur or when switching
// to the diagram: every block update rebuilds this view and would lose a text area mid-typing.
import { createBlockSpec } from '@blocknote/core';
import { t } from '$lib/i18n';
import type { ColorScheme } from '../schema';
import { mermaidRenderId, renderMermaid } from './mermaidRender';

export type MermaidView = 'code' | 'diagram';

/** The view each diagram block shows, by block id, for the life of the interface. */
const views = new Map<string, MermaidView>();

/** Forgets every block's view; for tests. */
export function resetMermaidViews(): void {
  views.clear();
}

interface MermaidBlock {
  id: string;
  props: { code: string };
}

interface EditorLike {
  isEditable: boolean;
  updateBlock(id: string, update: { props: { code: string } }): unknown;
}

export function buildMermaidView(block: MermaidBlock, editor: EditorLike, scheme: ColorScheme) {
  const container = document.createElement('div');
  container.className = 'qv-mermaid';
  container.contentEditable = 'false';
  const toggle = document.createElement('button');
  toggle.type = 'button';
  toggle.className = 'qv-mermaid-toggle';
  const diagram = document.createElement('div');
  diagram.className = 'qv-mermaid-diagram';
  const source = document.createElement('textarea');
  source.className = 'qv-mermaid-source';
  source.spellcheck = false;
  source.placeholder = t('editor.mermaid.placeholder');
  source.readOnly = !editor.isEditable;
  source.value = block.props.code;
  container.append(toggle, diagram, source);

  let code = block.props.code;
  let destroyed = false;

  const render = () => {
    const trimmed = code.trim();
    diagram.classList.remove('qv-mermaid-error');
    if (trimmed === '') {
      diagram.textContent = t('editor.mermaid.empty');
      return;
    }
    diagram.textContent = '…';
    void renderMermaid(trimmed, mermaidRenderId(block.id), scheme).then((result) => {
      if (destroyed) return;
      if ('svg' in result) {
        // Sanitised by renderMermaid before it gets here.
        diagram.innerHTML = result.svg;
      } else {
        diagram.textContent = `${t('editor.mermaid.error')} ${result.error}`;
        diagram.classList.add('qv-mermaid-error');
      }
    });
  };

  const show = (view: MermaidView) => {
    views.set(block.id, view);
    container.dataset.view = view;
    toggle.textContent = view === 'diagram' ? t('editor.mermaid.edit') : t('editor.mermaid.preview');
    if (view === 'diagram') render();
    else source.value = code;
  };

  /** Stores the text area's source in the block, which rebuilds this view; false when nothing changed. */
  const commit = (): boolean => {
    if (!editor.isEditable || source.value === block.props.code) return false;
    code = source.value;
    editor.updateBlock(block.id, { props: { code } });
    return true;
  };

  const onBlur = () => {
    commit();
  };
  // The document can turn read-only after the block was drawn.
  const onFocus = () => {
    source.readOnly = !editor.isEditable;
  };
  source.addEventListener('blur', onBlur);
  source.addEventListener('focus', onFocus);

  toggle.addEventListener('mousedown', (event) => {
    // The text area keeps the focus, so no blur commit runs before the switch.
    event.preventDefault();
    const stored = views.get(block.id);
    const next: MermaidView = stored === 'diagram' || stored === undefined ? 'code' : 'diagram';
    views.set(block.id, next);
    if (next === 'diagram' && commit()) return;
    show(next);
    if (next === 'code') source.focus();
  });

  const stored = views.get(block.id);
  const initial: MermaidView = stored ?? (code.trim() === '' ? 'code' : 'diagram');
  show(initial);
  // A freshly inserted diagram opens ready to type in; a rebuilt one never takes the focus.
  if (stored === undefined && initial === 'code') {
    requestAnimationFrame(() => {
      if (destroyed || views.get(block.id) !== 'code') return;
      source.focus();
      source.setSelectionRange(source.value.length, source.value.length);
    });
  }

  return {
    dom: container,
    // The text area and the toggle are ours: the editor neither handles their events nor reads
    // their changes. A click on the diagram itself still selects the block.
    stopEvent: (event: Event) => event.target instanceof Node && (source.contains(event.target) || toggle.contains(event.target)),
    ignoreMutation: () => true,
    destroy: () => {
      destroyed = true;
      source.removeEventListener('blur', onBlur);
      source.removeEventListener('focus', onFocus);
    }
  };
}

export function createMermaidBlockSpec(scheme: ColorScheme) {
  return createBlockSpec(
    { type: 'mermaid', propSchema: { code: { default: '' } }, content: 'none' },
    {
      // A pasted mermaid listing becomes a diagram, never a code block.
      runsBefore: ['codeBlock'],
      parse: (element: HTMLElement) => {
        if (element.tagName !== 'PRE' || element.childElementCount !== 1) return undefined;
        const code = element.firstElementChild!;
        if (code.tagName !== 'CODE') return undefined;
        const language = code.getAttribute('data-language') ?? /(?:^|\s)language-(\S+)/.exec(code.className)?.[1];
        return language === 'mermaid' ? { code: code.textContent ?? '' } : undefined;
      },
      render: (block, editor) => buildMermaidView(block as unknown as MermaidBlock, editor as unknown as EditorLike, scheme),
      toExternalHTML: (block) => {
        const pre = document.createElement('pre');
        const code = document.createElement('code');
        code.className = 'language-mermaid';
        code.dataset.language = 'mermaid';
        code.textContent = String(block.props.code);
        pre.appendChild(code);
        return { dom: pre };
      }
    }
  )();
}

// The read-only code viewer's editor: line numbers and three slots that change without a rebuild
// (language, theme, wrapping).
import { Compartment, EditorState, type Extension } from '@codemirror/state';
import { EditorView, lineNumbers } from '@codemirror/view';
import { cmTheme } from './theme';

export const languageSlot = new Compartment();
export const themeSlot = new Compartment();
export const wrapSlot = new Compartment();

export interface ViewerOptions {
  doc: string;
  dark: boolean;
  wrap: boolean;
  language?: Extension | null;
}

export function createViewerState({ doc, dark, wrap, language }: ViewerOptions): EditorState {
  return EditorState.create({
    doc,
    extensions: [
      EditorState.readOnly.of(true),
      EditorView.editable.of(false),
      lineNumbers(),
      languageSlot.of(language ?? []),
      themeSlot.of(cmTheme(dark)),
      wrapSlot.of(wrap ? EditorView.lineWrapping : [])
    ]
  });
}

export function createViewerView(parent: HTMLElement, state: EditorState): EditorView {
  return new EditorView({ state, parent });
}

export function setViewerLanguage(view: EditorView, language: Extension | null): void {
  view.dispatch({ effects: languageSlot.reconfigure(language ?? []) });
}

export function setViewerTheme(view: EditorView, dark: boolean): void {
  view.dispatch({ effects: themeSlot.reconfigure(cmTheme(dark)) });
}

export function setViewerWrap(view: EditorView, wrap: boolean): void {
  view.dispatch({ effects: wrapSlot.reconfigure(wrap ? EditorView.lineWrapping : []) });
}

/** Replaces the whole text when it differs from what the view shows. */
export function setViewerText(view: EditorView, text: string): void {
  if (view.state.doc.toString() === text) return;
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
}

// Undo and redo keys in the window's plain text fields. WebKitGTK gives a text field no key for
// its own undo history (the program embedding it is expected to), so Ctrl+Z did nothing in the
// find field, a dialog's name field or a settings field. One listener on the window steps the
// focused field's history as the browser would on the other systems; it listens before the page
// does, as some fields keep their keys from reaching the window. The rich view and code blocks
// keep their own history and keys; they are not plain fields and are left alone.

/** The history step a key asks for in a text field: Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo. */
export function historyStep(event: KeyboardEvent): 'undo' | 'redo' | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.isComposing) return null;
  const key = event.key.toLowerCase();
  if (key === 'z') return event.shiftKey ? 'redo' : 'undo';
  if (key === 'y' && !event.shiftKey) return 'redo';
  return null;
}

/** Input types whose value is text the user types and can undo (a password's history is not kept). */
const TEXT_INPUTS = new Set(['text', 'search', 'url', 'email', 'tel']);

/** Whether `target` is a plain text field the user can type into now. */
export function isPlainTextField(target: EventTarget | null): target is HTMLInputElement | HTMLTextAreaElement {
  if (target instanceof HTMLTextAreaElement) return !target.readOnly && !target.disabled;
  if (target instanceof HTMLInputElement) return TEXT_INPUTS.has(target.type) && !target.readOnly && !target.disabled;
  return false;
}

/** Binds the keys on `target` (the window); returns what unbinds them. */
export function bindTextFieldHistory(target: Window | HTMLElement = window): () => void {
  const onKey = (event: Event) => {
    if (!(event instanceof KeyboardEvent) || event.defaultPrevented) return;
    const step = historyStep(event);
    if (!step || !isPlainTextField(event.target)) return;
    event.preventDefault();
    document.execCommand(step);
  };
  target.addEventListener('keydown', onKey, true);
  return () => target.removeEventListener('keydown', onKey, true);
}

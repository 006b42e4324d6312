// Rich views for the editor's tests: each is mounted into an element of its own and destroyed,
// with the page emptied, after every test of the file that asked for it.
import { afterEach, vi } from 'vitest';
import type { BlockNoteEditor } from '@blocknote/core';
import { RichView, type RichViewOptions } from '../richView';

const views: RichView[] = [];

/** Call once at the top of a test file. */
export function closeRichViewsAfterEach(): void {
  afterEach(() => {
    for (const view of views.splice(0)) view.destroy();
    document.body.innerHTML = '';
  });
}

/** A rich view of `body` (English, dark, editable, no spell check unless `changes` says so). */
export async function openRichView(body: string, changes: Partial<RichViewOptions> = {}) {
  const element = document.createElement('div');
  document.body.append(element);
  const onEdit = vi.fn();
  const view = await RichView.create(
    { element, locale: 'en', scheme: 'dark', readonly: false, spellCheck: false, onEdit, ...changes },
    { body },
    () => false
  );
  if (!view) throw new Error('not created');
  views.push(view);
  return { view, element, onEdit, editor: (view as unknown as { editor: BlockNoteEditor }).editor };
}

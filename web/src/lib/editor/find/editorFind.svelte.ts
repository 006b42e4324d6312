// The editor's side of the in-document find: one engine for the view shown, scanning again when
// the query, the text or the view changes and moving when the current match changes.
import { untrack } from 'svelte';
import type { FindEngine, FindEngineHost } from './engine';
import { findStore, type FindStore } from './find.svelte';
import { RichFindEngine, type UnshownUnits } from './richFind';
import { SourceFindEngine } from './sourceFind';
import { areaText } from '../sourceText';
import './find.css';

export interface FindViews {
  mode(): 'preview' | 'source';
  /** The rich view's mount element once the library has loaded into it, else null. */
  richElement(): HTMLElement | null;
  textarea(): HTMLTextAreaElement | null;
  content(): string;
  /** A long note's units the rich view has not put into the page yet, searched apart. */
  unshownUnits?(): UnshownUnits | null;
}

/** The library's editable element, or the mount element when there is none (yet). */
function editableOf(element: HTMLElement): HTMLElement {
  if (element.isContentEditable) return element;
  return element.querySelector<HTMLElement>('[contenteditable="true"]') ?? element;
}

/** Call while a component initialises: the engines live as long as it does. */
export function useDocumentFind(views: FindViews, store: FindStore = findStore): void {
  const host: FindEngineHost = {
    report: (count) => store.reportMatches(count),
    activeIndex: () => untrack(() => store.activeIndex)
  };
  let engine = $state.raw<FindEngine | null>(null);
  let source: SourceFindEngine | null = null;

  $effect(() => {
    const mode = views.mode();
    let created: FindEngine | null = null;
    if (mode === 'preview') {
      const element = views.richElement();
      if (element) created = new RichFindEngine(editableOf(element), host, views.unshownUnits?.() ?? null);
    } else {
      const textarea = views.textarea();
      // The source engine searches, selects and draws the text as the text area holds it (LF line
      // ends only), so that its match offsets are the area's own.
      if (textarea) created = source = new SourceFindEngine(textarea, areaText(untrack(views.content)), host);
    }
    engine = created;
    return () => {
      created?.destroy();
      if (source === created) source = null;
      if (engine === created) engine = null;
    };
  });

  $effect(() => {
    const content = views.content();
    untrack(() => source?.setContent(areaText(content)));
  });

  $effect(() => {
    const query = store.query;
    const current = engine;
    untrack(() => current?.scan(query));
  });

  // A find request on a shown view gets the engine ready before the first key is typed.
  let servedOpen = untrack(() => store.focusSeq);
  $effect(() => {
    const seq = store.focusSeq;
    const current = engine;
    if (seq === servedOpen) return;
    servedOpen = seq;
    // After the field has taken the focus and painted, so the find field shows at once.
    const frame = requestAnimationFrame(() => setTimeout(() => current?.prepare(), 0));
    return () => cancelAnimationFrame(frame);
  });

  $effect(() => {
    const index = store.activeIndex;
    const current = engine;
    if (index >= 0) untrack(() => current?.moveTo(index));
  });
}

// The page's own events between its parts (palette, outline, editor, document view), named once
// with their payloads. `on` hands back the function that ends the subscription.
//
// The events travel on `window` under these names: every part of the page goes through the bus,
// and the end-to-end tests send them there from outside the page's modules.

/** A command palette action on the active vault's files. */
export type PaletteAction = 'newFile' | 'newFolder' | 'importFile';

export interface PageEvents {
  /** Switch the open note between the rich and the source view. */
  'app:toggleEditorMode': null;
  /** Print the open note. */
  'app:requestPrint': null;
  /** Show a line of the open note (1-based), in the source view. */
  'editor:jumpToLine': { lineNumber: number };
  /** Insert a link at the rich view's cursor. */
  'editor:insertLink': { href: string; text: string };
  /** Show a heading of the open note: its source line, its place among the headings, its text. */
  'outline:jumpToHeading': { line: number; index: number; text: string };
  'palette:action': { action: PaletteAction };
}

export type PageEventName = keyof PageEvents;

// An event without a payload is sent bare and arrives with null.
type DetailArgument<E extends PageEventName> = PageEvents[E] extends null ? [] : [detail: PageEvents[E]];

const target = (): EventTarget => window;

export const bus = {
  emit<E extends PageEventName>(event: E, ...[detail]: DetailArgument<E>): void {
    target().dispatchEvent(new CustomEvent(event, { detail: detail ?? null }));
  },

  on<E extends PageEventName>(event: E, handler: (detail: PageEvents[E]) => void): () => void {
    const listener = (message: Event) => handler((message as CustomEvent<PageEvents[E]>).detail);
    const eventTarget = target();
    eventTarget.addEventListener(event, listener);
    return () => eventTarget.removeEventListener(event, listener);
  }
};

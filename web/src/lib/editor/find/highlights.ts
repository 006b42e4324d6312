// The two named highlights of the in-document find, painted by the web view over the text
// without touching the document. Where the web view has no custom highlights nothing is painted;
// counting and moving between matches still work.

export const MATCH_HIGHLIGHT = 'qv-find';
export const ACTIVE_HIGHLIGHT = 'qv-find-active';

interface HighlightRegistryLike {
  set(name: string, highlight: unknown): unknown;
  delete(name: string): boolean;
}

type HighlightConstructor = new (...ranges: AbstractRange[]) => { add(range: AbstractRange): unknown };

function registry(): { highlights: HighlightRegistryLike; Highlight: HighlightConstructor } | null {
  const css = globalThis.CSS as unknown as { highlights?: HighlightRegistryLike } | undefined;
  const Highlight = (globalThis as { Highlight?: HighlightConstructor }).Highlight;
  if (!css?.highlights || typeof Highlight !== 'function') return null;
  return { highlights: css.highlights, Highlight };
}

/** Paints `ranges` under `name`, replacing what it painted before; no ranges removes it. */
export function paintHighlight(name: string, ranges: readonly AbstractRange[]): void {
  const found = registry();
  if (!found) return;
  if (ranges.length === 0) {
    found.highlights.delete(name);
    return;
  }
  // Added one by one: a spread of many thousand ranges would overflow the argument list.
  const highlight = new found.Highlight();
  for (const range of ranges) highlight.add(range);
  found.highlights.set(name, highlight);
}

export function clearFindHighlights(): void {
  const found = registry();
  if (!found) return;
  found.highlights.delete(MATCH_HIGHLIGHT);
  found.highlights.delete(ACTIVE_HIGHLIGHT);
}

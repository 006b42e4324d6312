// The two named highlights of the in-document find, painted by the web view over the text
// without touching the document. Where the web view has no custom highlights nothing is painted;
// counting and moving between matches still work.

export const MATCH_HIGHLIGHT = 'qv-find';
export const ACTIVE_HIGHLIGHT = 'qv-find-active';

interface HighlightRegistryLike {
  get?(name: string): unknown;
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

type HighlightLike = { add(range: AbstractRange): unknown; clear(): void; readonly size: number };

// One highlight per name, changed in place: replacing the registered object makes the web view
// look at every painted text again, where a change of its ranges repaints only those ranges.
const painted = new Map<string, HighlightLike>();

/** Paints `ranges` under `name`, replacing what it painted before; no ranges removes it. */
export function paintHighlight(name: string, ranges: readonly AbstractRange[]): void {
  const found = registry();
  if (!found) return;
  let highlight = painted.get(name);
  if (!highlight) {
    highlight = new found.Highlight() as unknown as HighlightLike;
    painted.set(name, highlight);
  }
  highlight.clear();
  for (const range of ranges) highlight.add(range);
  // Registering it again, even as the same object, has the web view look at every text again.
  if (found.highlights.get?.(name) !== highlight) found.highlights.set(name, highlight);
}

/** Adds `ranges` to what is painted under `name`, repainting only them. */
export function addToHighlight(name: string, ranges: readonly AbstractRange[]): void {
  const found = registry();
  const highlight = painted.get(name);
  if (!found || !highlight || ranges.length === 0 || found.highlights.get?.(name) !== highlight) return;
  for (const range of ranges) highlight.add(range);
}

export function clearFindHighlights(): void {
  const found = registry();
  if (!found) return;
  for (const name of [MATCH_HIGHLIGHT, ACTIVE_HIGHLIGHT]) {
    painted.get(name)?.clear();
    found.highlights.delete(name);
  }
}

// Search results as the palette shows them: one group per file, the hit lines cut around the
// match, and the flat list of targets that Enter resolves against.
import type { SearchHit, SearchMatch } from '$lib/bridge/types';

export interface SearchActivation {
  relativePath: string;
  lineNumber: number;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

/**
 * The line before, inside and after the match. Offsets count bytes of the UTF-8 line; they are
 * clamped to the line so that a stale or wrong offset never throws or shows garbage.
 */
export function splitHit(hit: Pick<SearchHit, 'lineContent' | 'matchStart' | 'matchEnd'>): [string, string, string] {
  const bytes = encoder.encode(hit.lineContent);
  const clamp = (value: number) => Math.min(bytes.length, Math.max(0, Number.isFinite(value) ? Math.trunc(value) : 0));
  const start = clamp(hit.matchStart);
  const end = Math.max(start, clamp(hit.matchEnd));
  return [decoder.decode(bytes.subarray(0, start)), decoder.decode(bytes.subarray(start, end)), decoder.decode(bytes.subarray(end))];
}

export function searchActivations(matches: readonly SearchMatch[]): SearchActivation[] {
  return matches.flatMap((match) => match.hits.map((hit) => ({ relativePath: match.relativePath, lineNumber: hit.lineNumber })));
}

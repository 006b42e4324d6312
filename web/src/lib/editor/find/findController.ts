/** What the in-document find field needs of the find store. */
export interface FindController {
  readonly query: string;
  /** Position of the current match, -1 while none is active. */
  readonly activeIndex: number;
  readonly matchCount: number;
  /** Raised by the find command to ask the visible field to take the focus. */
  readonly focusSeq: number;
  setQuery(query: string): void;
  next(): void;
  previous(): void;
}

export function findCounter(find: Pick<FindController, 'query' | 'activeIndex' | 'matchCount'>): string {
  if (find.query === '') return '';
  if (find.matchCount === 0) return '0';
  return `${find.activeIndex + 1}/${find.matchCount}`;
}

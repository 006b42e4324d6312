// What the editor's views share for the in-document find: one engine per shown view, fed with the
// query and the current match, reporting its count back to the find store.

/** Made when an engine has painted the marks of a scan; the benchmarks time it. */
export const PAINTED_MARK = 'quivet:find:painted';
/** Made when a scan has counted the whole note, before anything is painted; the benchmarks split the time with it. */
export const SEARCHED_MARK = 'quivet:find:searched';

/**
 * A letter most notes hold many times. Opening find searches for it once and throws the result
 * away: the first key's search (a letter found tens of thousands of times in a long note) takes a
 * few times longer while the script engine has not yet compiled its loop.
 */
export const WARM_UP_NEEDLE = 'e';

export interface FindEngineHost {
  /** Called after every scan with the number of matches painted. */
  report(count: number): void;
  /** The current match as the find store holds it, -1 for none. */
  activeIndex(): number;
}

export interface FindEngine {
  /** Searches the view's text again; an empty query removes every mark. */
  scan(query: string): void;
  /** Makes match `index` the current one: marks it, selects or shows it. */
  moveTo(index: number): void;
  /** Does the work of a first scan that does not depend on the query, when find is opened. */
  prepare(): void;
  /** Removes every mark and stops listening to the view. */
  destroy(): void;
}

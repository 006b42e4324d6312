// Case-insensitive text matching for the in-document find, with every match given as offsets into
// the original text.
//
// Text is lower-cased one character at a time. A few characters change length when lower-cased
// ("İ" becomes "i" and a combining dot), so the folded text keeps a map back to the original:
// comparing `text.toLowerCase()` offsets with the original text would shift every mark after
// such a character. A hit that begins or ends inside one character's folded form matches only
// part of that character and is not a match.

export interface TextMatch {
  /** Offset of the first matched character in the original text. */
  start: number;
  /** Offset just after the last matched character in the original text. */
  end: number;
}

/** A character whose folded form is longer or shorter than the character itself. */
interface Irregular {
  original: number;
  originalLength: number;
  folded: number;
  foldedLength: number;
}

export class FoldedText {
  /** The lower-cased text. */
  readonly text: string;
  private readonly irregular: Irregular[];

  constructor(text: string, irregular: Irregular[]) {
    this.text = text;
    this.irregular = irregular;
  }

  /** Whether every character folded to one of the same length, so offsets are the same. */
  get exact(): boolean {
    return this.irregular.length === 0;
  }

  /** The original offset of a folded offset, or -1 when it falls inside one character's folding. */
  toOriginal(folded: number): number {
    const list = this.irregular;
    if (list.length === 0 || folded < list[0].folded) return folded;
    let low = 0;
    let high = list.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (list[middle].folded <= folded) low = middle;
      else high = middle - 1;
    }
    const at = list[low];
    if (folded === at.folded) return at.original;
    const foldedEnd = at.folded + at.foldedLength;
    if (folded < foldedEnd) return -1;
    return folded - foldedEnd + at.original + at.originalLength;
  }

  /** The folded offset of an original offset that lies between two characters. */
  toFolded(original: number): number {
    const list = this.irregular;
    if (list.length === 0 || original <= list[0].original) return original;
    let low = 0;
    let high = list.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (list[middle].original < original) low = middle;
      else high = middle - 1;
    }
    const at = list[low];
    return original - at.original - at.originalLength + at.folded + at.foldedLength;
  }

  /**
   * This text with the original characters from `from` to `to` replaced by `inserted`, folding
   * only the inserted part: folding goes one character at a time, so the rest folds as before.
   * Both ends must fall between characters (never inside a surrogate pair).
   */
  spliced(from: number, to: number, inserted: string): FoldedText {
    const foldedFrom = this.toFolded(from);
    const foldedTo = this.toFolded(to);
    const middle = foldCase(inserted);
    const delta = inserted.length - (to - from);
    const foldedDelta = middle.text.length - (foldedTo - foldedFrom);
    const irregular: Irregular[] = [];
    for (const entry of this.irregular) {
      if (entry.original >= from) break;
      irregular.push(entry);
    }
    for (const entry of middle.irregular) {
      irregular.push({ ...entry, original: entry.original + from, folded: entry.folded + foldedFrom });
    }
    for (const entry of this.irregular) {
      if (entry.original < to) continue;
      irregular.push({ ...entry, original: entry.original + delta, folded: entry.folded + foldedDelta });
    }
    const text = this.text.slice(0, foldedFrom) + middle.text + this.text.slice(foldedTo);
    return new FoldedText(text, irregular);
  }
}

/**
 * The folded form of `next`, given that of `previous`: only the characters between the common
 * start and the common end of the two are folded again.
 */
export function refold(folded: FoldedText, previous: string, next: string): FoldedText {
  const limit = Math.min(previous.length, next.length);
  let prefix = 0;
  while (prefix < limit && previous.charCodeAt(prefix) === next.charCodeAt(prefix)) prefix += 1;
  let suffix = 0;
  while (suffix < limit - prefix && previous.charCodeAt(previous.length - 1 - suffix) === next.charCodeAt(next.length - 1 - suffix)) suffix += 1;
  // Both ends fall between characters, never inside a surrogate pair.
  const isHigh = (code: number) => code >= 0xd800 && code <= 0xdbff;
  const isLow = (code: number) => code >= 0xdc00 && code <= 0xdfff;
  if (prefix > 0 && isHigh(previous.charCodeAt(prefix - 1))) prefix -= 1;
  if (suffix > 0 && isLow(previous.charCodeAt(previous.length - suffix))) suffix -= 1;
  return folded.spliced(prefix, previous.length - suffix, next.slice(prefix, next.length - suffix));
}

const NON_ASCII_RUN = /[^\x00-\x7f]+/g;

/** Lower-cases `text` character by character, remembering where lengths changed. */
export function foldCase(text: string): FoldedText {
  const parts: string[] = [];
  const irregular: Irregular[] = [];
  let originalAt = 0;
  let foldedAt = 0;
  NON_ASCII_RUN.lastIndex = 0;
  for (let run = NON_ASCII_RUN.exec(text); run; run = NON_ASCII_RUN.exec(text)) {
    const ascii = text.slice(originalAt, run.index).toLowerCase();
    parts.push(ascii);
    foldedAt += ascii.length;
    originalAt = run.index;
    let folded = '';
    for (const character of run[0]) {
      const lower = character.toLowerCase();
      if (lower.length !== character.length) {
        irregular.push({
          original: originalAt,
          originalLength: character.length,
          folded: foldedAt + folded.length,
          foldedLength: lower.length
        });
      }
      folded += lower;
      originalAt += character.length;
    }
    parts.push(folded);
    foldedAt += folded.length;
  }
  parts.push(text.slice(originalAt).toLowerCase());
  return new FoldedText(parts.join(''), irregular);
}

/**
 * Calls `found` for every non-overlapping occurrence of the folded `needle` in a folded text,
 * left to right, each continuing after the end of the one before, with offsets into the original
 * text. `limit`, when given, tells where a hit that starts at an original offset must end at the
 * latest; a hit that crosses it is no match.
 */
export function eachFoldedMatch(
  content: FoldedText,
  needle: string,
  found: (start: number, end: number) => void,
  limit?: (start: number) => number
): void {
  if (needle === '') return;
  const haystack = content.text;
  let from = 0;
  for (let hit = haystack.indexOf(needle, from); hit !== -1; hit = haystack.indexOf(needle, from)) {
    const start = content.toOriginal(hit);
    const end = content.toOriginal(hit + needle.length);
    if (start < 0 || end < 0 || (limit && end > limit(start))) {
      from = hit + 1;
      continue;
    }
    found(start, end);
    from = hit + needle.length;
  }
}

/** Every occurrence of `query` in an already folded text, as `eachFoldedMatch` finds them. */
export function searchFolded(
  content: FoldedText,
  query: string,
  limit?: (start: number) => number
): TextMatch[] {
  const matches: TextMatch[] = [];
  eachFoldedMatch(content, foldCase(query).text, (start, end) => matches.push({ start, end }), limit);
  return matches;
}

/** The matches of `query` in `content`, compared without regard to case; none for an empty query. */
export function computeMatches(content: string, query: string): TextMatch[] {
  if (query === '') return [];
  return searchFolded(foldCase(content), query);
}

// File ranking for the palette's file and link modes: a match in the file name always outranks
// a match found only in the folder path.
import fuzzysort from 'fuzzysort';
import type { FilePaletteEntry } from '$lib/stores/vaultTree.svelte';

export type { FilePaletteEntry };

export interface RankedFile {
  entry: FilePaletteEntry;
  matchInName?: readonly number[];
  matchInPath?: readonly number[];
}

/**
 * The ranked notes, best first. A short query can rank thousands of notes: the order is kept as
 * the notes themselves and a row is made only when it is read, so a keystroke leaves only the
 * drawn rows behind (an array of rows satisfies this as well).
 */
export interface RankedFiles {
  readonly length: number;
  at(index: number): RankedFile | undefined;
  slice(start?: number, end?: number): RankedFile[];
}

export interface RecentFile {
  vaultId: string;
  relativePath: string;
}

export const fileKey = (file: RecentFile) => `${file.vaultId}::${file.relativePath}`;

const OPTIONS = { threshold: -10000 } as const;

/**
 * A ranked note whose match positions are worked out when a row reads them: a short query can
 * rank thousands of notes, of which only the drawn rows need positions.
 */
class MatchedFile implements RankedFile {
  private name: readonly number[] | undefined | null = null;
  private path: readonly number[] | undefined | null = null;

  constructor(
    readonly entry: FilePaletteEntry,
    private readonly query: string,
    private readonly nameMatched: boolean,
    private readonly pathMatched: boolean
  ) {}

  get matchInName(): readonly number[] | undefined {
    if (this.name === null) this.name = this.nameMatched ? positions(this.query, this.entry.name) : undefined;
    return this.name;
  }

  get matchInPath(): readonly number[] | undefined {
    if (this.path === null) this.path = this.pathMatched ? positions(this.query, this.entry.relativePath) : undefined;
    return this.path;
  }
}

/** Rows made on reading, each once, for the notes of `order`; the first `byName` matched by name. */
class RankedRows implements RankedFiles {
  private readonly rows: (RankedFile | undefined)[] = [];

  constructor(
    private readonly order: readonly FilePaletteEntry[],
    private readonly query: string,
    private readonly byName: number
  ) {}

  get length(): number {
    return this.order.length;
  }

  at(index: number): RankedFile | undefined {
    if (index < 0) index += this.order.length;
    if (!(index >= 0 && index < this.order.length)) return undefined;
    let row = this.rows[index];
    if (!row) {
      const entry = this.order[index];
      row = this.query === '' ? { entry } : new MatchedFile(entry, this.query, index < this.byName, true);
      this.rows[index] = row;
    }
    return row;
  }

  slice(start = 0, end = this.order.length): RankedFile[] {
    const length = this.order.length;
    const from = start < 0 ? Math.max(length + start, 0) : Math.min(start, length);
    const to = end < 0 ? Math.max(length + end, 0) : Math.min(end, length);
    const rows: RankedFile[] = [];
    for (let index = from; index < to; index++) rows.push(this.at(index)!);
    return rows;
  }
}

function positions(query: string, text: string): readonly number[] | undefined {
  const result = fuzzysort.single(query, text);
  return result ? result.indexes : undefined;
}

/** A note with its name and path prepared for fuzzysort, once per list. */
interface Target {
  entry: FilePaletteEntry;
  name: Fuzzysort.Prepared;
  /** Absent at the vault root, where the path is the name and the name search covers both. */
  path: Fuzzysort.Prepared | undefined;
  /** Whether the name and the path hold a space: only then can a query of several words match whole. */
  nameSpaced: boolean;
  pathSpaced: boolean;
  /** The score of the ranking at work, set while it runs. */
  score: number;
}

/** One query's answer over one list, kept so that the next keystroke can start from it. */
interface Ranking {
  words: readonly string[];
  ranked: RankedFiles;
  /** The notes this query matched by name or by folder, in list order. */
  matched: readonly Target[];
}

interface KeptFiles {
  all: readonly FilePaletteEntry[];
  /** Built once per list, soon after it first shows, or by the first keystroke that comes sooner. */
  targets: readonly Target[] | null;
  preparing: boolean;
  /** The latest rankings by query, oldest first. */
  rankings: Map<string, Ranking>;
  /** The empty query's rows, for the recent list they were made with. */
  opening: { recent: readonly RecentFile[]; rows: RankedFiles } | null;
}

// Rankings kept per list: enough for a typed query and the Backspaces that take it back.
const KEPT_RANKINGS = 32;

// Kept while the list and the exclusion stay the same objects, as they do from one keystroke to
// the next. A rescan brings new objects with the same texts, so the prepared texts of the last
// list are reused.
let lastKept: { files: readonly FilePaletteEntry[]; exclude: ReadonlySet<string>; kept: KeptFiles } | null = null;
let preparedTexts = new Map<string, Fuzzysort.Prepared>();

/**
 * After a palette opens on a list, its names and paths are prepared once the opening has been
 * drawn (a frame or two later), so that work lands neither on the opening nor on the first key.
 */
export const PREPARE_DELAY_MS = 32;

function keptFiles(files: readonly FilePaletteEntry[], exclude: ReadonlySet<string>): KeptFiles {
  if (lastKept && lastKept.files === files && lastKept.exclude === exclude) return lastKept.kept;
  const all = exclude.size === 0 ? files : files.filter((file) => !exclude.has(fileKey(file)));
  const kept: KeptFiles = { all, targets: null, preparing: false, rankings: new Map(), opening: null };
  lastKept = { files, exclude, kept };
  return kept;
}

function targetsOf(kept: KeptFiles): readonly Target[] {
  if (kept.targets) return kept.targets;
  const previous = preparedTexts;
  // Only the texts of this list stay, so a vault switch does not keep the last vault's.
  const next = new Map<string, Fuzzysort.Prepared>();
  const prepare = (text: string): Fuzzysort.Prepared => {
    let prepared = next.get(text) ?? previous.get(text);
    if (!prepared) {
      prepared = fuzzysort.prepare(text);
      warmBeginnings(prepared, text);
    }
    next.set(text, prepared);
    return prepared;
  };
  kept.targets = kept.all.map((entry) => ({
    entry,
    name: prepare(entry.name),
    path: entry.relativePath === entry.name ? undefined : prepare(entry.relativePath),
    nameSpaced: entry.name.includes(' '),
    pathSpaced: entry.relativePath.includes(' '),
    score: 0
  }));
  preparedTexts = next;
  return kept.targets;
}

/**
 * fuzzysort finds where a text's words begin (an array per text) the first time a query matches
 * it, which put that work for every note on the first keystroke after a list was prepared.
 * Matching the text's own first letter once does it here, with the rest of the preparing.
 */
function warmBeginnings(prepared: Fuzzysort.Prepared, text: string): void {
  const letter = text.trimStart().charAt(0);
  if (letter) fuzzysort.single(letter, prepared);
}

function prepareSoon(kept: KeptFiles): void {
  if (kept.targets || kept.preparing) return;
  kept.preparing = true;
  setTimeout(() => {
    // Only the list still in use is worth preparing.
    if (lastKept?.kept === kept) targetsOf(kept);
  }, PREPARE_DELAY_MS);
}

export function rankFiles(
  files: readonly FilePaletteEntry[],
  query: string,
  recent: readonly RecentFile[],
  exclude: ReadonlySet<string> = new Set()
): RankedFiles {
  const list = keptFiles(files, exclude);
  const kept = list.all;
  if (query.trim() === '') {
    prepareSoon(list);
    if (list.opening?.recent !== recent) list.opening = { recent, rows: openingRows(kept, recent) };
    return list.opening.rows;
  }
  const cached = list.rankings.get(query);
  if (cached) return cached.ranked;
  const words = searchWords(query);
  const ranking = rank(searchOf(query), words, candidatesFor(list, words));
  list.rankings.set(query, ranking);
  if (list.rankings.size > KEPT_RANKINGS) list.rankings.delete(list.rankings.keys().next().value!);
  return ranking.ranked;
}

/**
 * The empty query's rows: the recent notes in their order, then the rest in the list's order.
 * Each note is looked up by its vault and path without building a key for it: the opening of a
 * large vault should leave no garbage behind for the first keystrokes to collect.
 */
function openingRows(kept: readonly FilePaletteEntry[], recent: readonly RecentFile[]): RankedFiles {
  const places = new Map<string, Map<string, number>>();
  recent.forEach((entry, at) => {
    let paths = places.get(entry.vaultId);
    if (!paths) places.set(entry.vaultId, (paths = new Map()));
    if (!paths.has(entry.relativePath)) paths.set(entry.relativePath, at);
  });
  const found: (FilePaletteEntry | undefined)[] = new Array(recent.length);
  if (places.size > 0) {
    for (const file of kept) {
      const at = places.get(file.vaultId)?.get(file.relativePath);
      if (at !== undefined) found[at] = file;
    }
  }
  const first = found.filter((file): file is FilePaletteEntry => file !== undefined);
  const firstSet = new Set(first);
  const order = first.slice();
  for (const entry of kept) if (!firstSet.has(entry)) order.push(entry);
  return new RankedRows(order, '', 0);
}

/**
 * The notes that can match `words`. fuzzysort matches a query when each of its words (split at
 * white space, lower-cased, accents removed) is found in order in the text; the score only
 * orders the matches. So a note that fails a word fails every longer word starting with it,
 * and a query whose every word begins one of this query's words (a keystroke more, most often)
 * matched every note this one can match: only its matches need to be scored again.
 */
function candidatesFor(list: KeptFiles, words: readonly string[]): readonly Target[] {
  let best: Ranking | null = null;
  for (const earlier of list.rankings.values()) {
    if (best && earlier.matched.length >= best.matched.length) continue;
    if (earlier.words.every((word) => words.some((longer) => longer.startsWith(word)))) best = earlier;
  }
  return best ? best.matched : targetsOf(list);
}

/**
 * Every name match leads, then the notes found only by their folders, each part by fuzzysort's
 * score (best first) and, among equal scores, in the list's order.
 */
function rank(search: Search, words: readonly string[], candidates: readonly Target[]): Ranking {
  const byName: Target[] = [];
  const byPath: Target[] = [];
  const matched: Target[] = [];
  for (const target of candidates) {
    const inName = scoreIn(search, target.name, target.nameSpaced);
    if (inName !== null) {
      target.score = inName;
      byName.push(target);
      matched.push(target);
      continue;
    }
    // The path ends with the name, so a name match is a path match too: only the others are tried.
    const inPath = target.path ? scoreIn(search, target.path, target.pathSpaced) : null;
    if (inPath === null) continue;
    target.score = inPath;
    byPath.push(target);
    matched.push(target);
  }
  const order: FilePaletteEntry[] = new Array(byName.length + byPath.length);
  sortInto(order, sortInto(order, 0, byName), byPath);
  return { words, ranked: new RankedRows(order, search.query, byName.length), matched };
}

/** A query as fuzzysort reads it: its words, when it has more than one. */
interface Search {
  query: string;
  /** The distinct words of a query holding a space, in order; null for a query of one word. */
  words: readonly string[] | null;
}

function searchOf(query: string): Search {
  const trimmed = query.trim();
  if (!trimmed.includes(' ')) return { query, words: null };
  return { query, words: [...new Set(trimmed.split(/\s+/))].filter((word) => word !== '') };
}

/** fuzzysort's raw score of `search` in `text`, or null where it does not match. */
function scoreIn(search: Search, text: Fuzzysort.Prepared, spaced: boolean): number | null {
  // Only a text with a space can match a query of several words whole, spaces included.
  if (search.words === null || spaced) {
    const result = fuzzysort.single(search.query, text);
    return result ? scoreOf(result) : null;
  }
  return scoreOfWords(search.words, text);
}

/** What fuzzysort keeps on a prepared text: where each word begins and its last match. */
interface Prepared {
  _nextBeginningIndexes: number[] | null;
  _indexes: number[] & { len: number };
}

// The word beginnings changed for one query's later words, as pairs of place and former value.
const changedBeginnings: number[] = [];

/**
 * fuzzysort's score of several words over a text without a space, as its search of the whole
 * query gives it, worked out with one single-word search per word. fuzzysort searches several
 * words with code of its own that a web view seldom runs often enough to compile well: a
 * keystroke that began a second word cost several times one that lengthened the first, over
 * the same notes. Every word must be found; the score is the mean of the words' scores, less
 * twice the distance by which a word starts before the one typed ahead of it; and, as fuzzysort
 * does, a word found as one unbroken run makes the letter after it a word beginning for the words
 * that follow ("straw berry" ranks "strawberry" as two words).
 */
function scoreOfWords(words: readonly string[], text: Fuzzysort.Prepared): number | null {
  const prepared = text as unknown as Prepared;
  let score = 0;
  let lastStart = 0;
  let changed = 0;
  let found = true;
  for (let at = 0; at < words.length; at++) {
    const result = fuzzysort.single(words[at], text);
    if (!result) {
      found = false;
      break;
    }
    const indexes = prepared._indexes;
    if (at < words.length - 1) {
      let unbroken = true;
      for (let index = 0; index < indexes.len - 1 && unbroken; index++) unbroken = indexes[index + 1] - indexes[index] === 1;
      if (unbroken) {
        const beginnings = prepared._nextBeginningIndexes!;
        const next = indexes[indexes.len - 1] + 1;
        const replaced = beginnings[next - 1];
        for (let index = next - 1; index >= 0 && beginnings[index] === replaced; index--) {
          beginnings[index] = next;
          changedBeginnings[changed++] = index;
          changedBeginnings[changed++] = replaced;
        }
      }
    }
    score += scoreOf(result) / words.length;
    if (indexes[0] < lastStart) score -= (lastStart - indexes[0]) * 2;
    lastStart = indexes[0];
  }
  for (let index = changed - 2; index >= 0; index -= 2) prepared._nextBeginningIndexes![changedBeginnings[index]] = changedBeginnings[index + 1];
  return found ? score : null;
}

/**
 * Writes the notes of `targets` into `order` from `at`, best score first and, among equal scores, in the
 * order they come (the list's order). A query scores thousands of notes with a few dozen
 * distinct scores, so the notes are grouped by score and only the scores are sorted: a sort of
 * the notes themselves by a comparison took most of a one-letter keystroke.
 */
function sortInto(order: FilePaletteEntry[], at: number, targets: readonly Target[]): number {
  const groups = new Map<number, Target[]>();
  for (const target of targets) {
    const group = groups.get(target.score);
    if (group) group.push(target);
    else groups.set(target.score, [target]);
  }
  const scores = Float64Array.from(groups.keys()).sort();
  for (let score = scores.length - 1; score >= 0; score--) {
    for (const target of groups.get(scores[score])!) order[at++] = target.entry;
  }
  return at;
}

// fuzzysort's raw score: the public one is a monotonic mapping of it that costs a power per note.
const scoreOf = (result: Fuzzysort.Result) => (result as unknown as { _score: number })._score;

// The words fuzzysort matches one by one, lower-cased and without accents as it compares them.
function searchWords(query: string): string[] {
  const words = query.trim().split(/\s+/).filter((word) => word !== '');
  return words.map((word) =>
    word
      .replace(/\p{Script=Latin}+/gu, (latin) => latin.normalize('NFD'))
      .replace(/[\u0300-\u036f]/g, '')
      .toLowerCase()
  );
}

// File ranking for the palette's file and link modes: a match in the file name always outranks
// a match found only in the folder path.
import fuzzysort from 'fuzzysort';
import type { FilePaletteEntry } from '$lib/components/sidebar/vaultTree.svelte';

export type { FilePaletteEntry };

export interface RankedFile {
  entry: FilePaletteEntry;
  matchInName?: readonly number[];
  matchInPath?: readonly number[];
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
  /** The ranking that last matched this note by its name. */
  stamp: number;
}

interface KeptFiles {
  all: readonly FilePaletteEntry[];
  /** Built once per list, soon after it first shows, or by the first keystroke that comes sooner. */
  targets: readonly Target[] | null;
  preparing: boolean;
}

// Kept while the list and the exclusion stay the same objects, as they do from one keystroke to
// the next. A rescan brings new objects with the same texts, so the prepared texts of the last
// list are reused.
let lastKept: { files: readonly FilePaletteEntry[]; exclude: ReadonlySet<string>; kept: KeptFiles } | null = null;
let preparedTexts = new Map<string, Fuzzysort.Prepared>();
let ranking = 0;

/**
 * After a palette opens on a list, its names and paths are prepared once the opening has been
 * drawn (a frame or two later), so that work lands neither on the opening nor on the first key.
 */
export const PREPARE_DELAY_MS = 32;

function keptFiles(files: readonly FilePaletteEntry[], exclude: ReadonlySet<string>): KeptFiles {
  if (lastKept && lastKept.files === files && lastKept.exclude === exclude) return lastKept.kept;
  const all = exclude.size === 0 ? files : files.filter((file) => !exclude.has(fileKey(file)));
  const kept: KeptFiles = { all, targets: null, preparing: false };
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
    prepared ??= fuzzysort.prepare(text);
    next.set(text, prepared);
    return prepared;
  };
  kept.targets = kept.all.map((entry) => ({
    entry,
    name: prepare(entry.name),
    path: entry.relativePath === entry.name ? undefined : prepare(entry.relativePath),
    stamp: 0
  }));
  preparedTexts = next;
  return kept.targets;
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
): RankedFile[] {
  const list = keptFiles(files, exclude);
  const kept = list.all;
  if (query.trim() === '') {
    prepareSoon(list);
    const byKey = new Map(kept.map((file) => [fileKey(file), file]));
    const first: FilePaletteEntry[] = [];
    for (const entry of recent) {
      const file = byKey.get(fileKey(entry));
      if (file && !first.includes(file)) first.push(file);
    }
    const firstSet = new Set(first);
    return [...first, ...kept.filter((file) => !firstSet.has(file))].map((entry) => ({ entry }));
  }
  // fuzzysort answers best first, and its scores lie far below the name bonus: every name match
  // therefore leads, in fuzzysort's order, and the path-only matches follow in theirs. That is
  // the order a sort by score would give, without sorting.
  const targets = targetsOf(list);
  const stamp = ++ranking;
  const ranked: MatchedFile[] = [];
  for (const result of fuzzysort.go(query, targets, { ...OPTIONS, key: 'name' })) {
    result.obj.stamp = stamp;
    // The path ends with the name, so whatever matches the name matches the path too.
    ranked.push(new MatchedFile(result.obj.entry, query, true, true));
  }
  // Only the notes the name search left out can still match by their folders alone.
  const pathOnly = targets.filter((target) => target.path !== undefined && target.stamp !== stamp);
  for (const result of fuzzysort.go(query, pathOnly, { ...OPTIONS, key: 'path' })) {
    ranked.push(new MatchedFile(result.obj.entry, query, false, true));
  }
  return ranked;
}

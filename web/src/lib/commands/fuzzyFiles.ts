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
    public pathMatched: boolean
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

interface KeptFiles {
  all: readonly FilePaletteEntry[];
  /** Notes inside a folder: at the vault root the path is the name, so one search covers both. */
  nested: readonly FilePaletteEntry[];
}

// Kept while the list and the exclusion stay the same objects, as they do from one keystroke to
// the next.
let lastKept: { files: readonly FilePaletteEntry[]; exclude: ReadonlySet<string>; kept: KeptFiles } | null = null;

function keptFiles(files: readonly FilePaletteEntry[], exclude: ReadonlySet<string>): KeptFiles {
  if (lastKept && lastKept.files === files && lastKept.exclude === exclude) return lastKept.kept;
  const all = exclude.size === 0 ? files : files.filter((file) => !exclude.has(fileKey(file)));
  const kept = { all, nested: all.filter((file) => file.relativePath !== file.name) };
  lastKept = { files, exclude, kept };
  return kept;
}

export function rankFiles(
  files: readonly FilePaletteEntry[],
  query: string,
  recent: readonly RecentFile[],
  exclude: ReadonlySet<string> = new Set()
): RankedFile[] {
  const { all: kept, nested } = keptFiles(files, exclude);
  if (query.trim() === '') {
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
  const byEntry = new Map<FilePaletteEntry, MatchedFile>();
  const ranked: MatchedFile[] = [];
  for (const result of fuzzysort.go(query, kept, { ...OPTIONS, key: 'name' })) {
    const row = new MatchedFile(result.obj, query, true, result.obj.relativePath === result.obj.name);
    byEntry.set(result.obj, row);
    ranked.push(row);
  }
  for (const result of fuzzysort.go(query, nested, { ...OPTIONS, key: 'relativePath' })) {
    const known = byEntry.get(result.obj);
    if (known) known.pathMatched = true;
    else ranked.push(new MatchedFile(result.obj, query, false, true));
  }
  return ranked;
}

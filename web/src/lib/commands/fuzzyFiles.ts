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

// The list without the excluded notes, kept while neither changes (every keystroke reuses it).
let lastKept: { files: readonly FilePaletteEntry[]; exclude: ReadonlySet<string>; kept: readonly FilePaletteEntry[] } | null = null;

function keptFiles(files: readonly FilePaletteEntry[], exclude: ReadonlySet<string>): readonly FilePaletteEntry[] {
  if (exclude.size === 0) return files;
  if (lastKept && lastKept.files === files && lastKept.exclude === exclude) return lastKept.kept;
  const kept = files.filter((file) => !exclude.has(fileKey(file)));
  lastKept = { files, exclude, kept };
  return kept;
}

export function rankFiles(
  files: readonly FilePaletteEntry[],
  query: string,
  recent: readonly RecentFile[],
  exclude: ReadonlySet<string> = new Set()
): RankedFile[] {
  const kept = keptFiles(files, exclude);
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
  // the order a sort by score would give, without sorting. The match positions are copied at
  // once, because fuzzysort reuses its arrays on the next search.
  const byEntry = new Map<FilePaletteEntry, RankedFile>();
  const ranked: RankedFile[] = [];
  for (const result of fuzzysort.go(query, kept, { ...OPTIONS, key: 'name' })) {
    const row: RankedFile = { entry: result.obj, matchInName: result.indexes };
    byEntry.set(result.obj, row);
    ranked.push(row);
  }
  for (const result of fuzzysort.go(query, kept, { ...OPTIONS, key: 'relativePath' })) {
    const known = byEntry.get(result.obj);
    if (known) known.matchInPath = result.indexes;
    else ranked.push({ entry: result.obj, matchInPath: result.indexes });
  }
  return ranked;
}

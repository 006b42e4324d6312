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

export const NAME_BONUS = 1000;

export const fileKey = (file: RecentFile) => `${file.vaultId}::${file.relativePath}`;

const OPTIONS = { threshold: -10000 } as const;

export function rankFiles(
  files: readonly FilePaletteEntry[],
  query: string,
  recent: readonly RecentFile[],
  exclude: ReadonlySet<string> = new Set()
): RankedFile[] {
  const kept = exclude.size === 0 ? files : files.filter((file) => !exclude.has(fileKey(file)));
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
  const merged = new Map<string, RankedFile & { score: number }>();
  for (const result of fuzzysort.go(query, kept, { ...OPTIONS, key: 'name' })) {
    merged.set(fileKey(result.obj), { entry: result.obj, score: result.score + NAME_BONUS, matchInName: [...result.indexes] });
  }
  for (const result of fuzzysort.go(query, kept, { ...OPTIONS, key: 'relativePath' })) {
    const key = fileKey(result.obj);
    const known = merged.get(key);
    if (known) known.matchInPath = [...result.indexes];
    else merged.set(key, { entry: result.obj, score: result.score, matchInPath: [...result.indexes] });
  }
  // Array sort is stable: equal scores keep their merge order.
  return [...merged.values()]
    .sort((a, b) => b.score - a.score)
    .map(({ entry, matchInName, matchInPath }) => ({ entry, matchInName, matchInPath }));
}

// The file tree's expansion list, ancestors, insertion target and folder list, as pure functions.
import type { FileEntry } from '$lib/bridge/types';
import { getParentPath } from './path';

/** A new list without the path (first occurrence) when it is there, else with it appended. */
export function toggleExpanded(list: readonly string[], path: string): string[] {
  const at = list.indexOf(path);
  if (at === -1) return [...list, path];
  return [...list.slice(0, at), ...list.slice(at + 1)];
}

/** The proper ancestors of a vault-relative path, outermost first. */
export function collectAncestors(path: string): string[] {
  const pieces = path.split('/').filter((piece) => piece !== '');
  const out: string[] = [];
  for (let n = 1; n < pieces.length; n++) out.push(pieces.slice(0, n).join('/'));
  return out;
}

function folderPaths(tree: FileEntry): Set<string> {
  const found = new Set<string>();
  const walk = (node: FileEntry) => {
    for (const child of node.children ?? []) {
      if (!child.isDirectory) continue;
      if (child.relativePath !== '') found.add(child.relativePath);
      walk(child);
    }
  };
  walk(tree);
  return found;
}

/** The entries, in their order, that still name a folder of the tree. */
export function pruneExpandedFolders(paths: readonly string[], tree: FileEntry | null | undefined): string[] {
  if (!tree) return [];
  const folders = folderPaths(tree);
  return paths.filter((path) => folders.has(path));
}

export interface TreeSelection {
  relativePath: string;
  isDirectory: boolean;
}

/** The folder a new entry goes into: the vault root, the selected folder, or the file's folder. */
export function findInsertionTarget(selection: TreeSelection | null | undefined): string {
  if (!selection) return '';
  return selection.isDirectory ? selection.relativePath : getParentPath(selection.relativePath);
}

/** Every folder but the root, sorted by path with the locale's collation. */
export function collectDirectories(tree: FileEntry | null | undefined): FileEntry[] {
  if (!tree) return [];
  const out: FileEntry[] = [];
  const walk = (node: FileEntry) => {
    if (node.isDirectory && node.relativePath !== '') out.push(node);
    for (const child of node.children ?? []) walk(child);
  };
  walk(tree);
  return out.sort((a, b) => a.relativePath.localeCompare(b.relativePath));
}

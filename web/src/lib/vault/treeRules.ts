// What the file tree draws from a scanned vault: the filtered tree, the Markdown count of each
// folder, which folders are open, and which drops are accepted. Pure functions of plain values.
//
// Rules:
// 1. Names are compared with the filter lower-cased; a file stays when its name contains it.
// 2. A matching folder stays with its whole subtree; another folder stays with the children
//    that stay, when one does; the root always stays.
// 3. While filtering, the ancestors of every match are opened; the walk does not enter a
//    matching folder, so that folder shows closed with its path open.
// 4. A folder is open when a create field waits in it; else, while filtering, its override
//    decides; else it is open when it is in the effective set.
// 5. A drop is ignored onto the dragged entry's own parent, onto itself, or inside itself.
import type { FileEntry } from '$lib/bridge/types';
import { isMarkdownFile } from '$lib/utils/fileType';
import { getParentPath } from '$lib/utils/path';

/** The drag data type that carries a dragged entry's relative path. */
export const DRAG_TYPE = 'application/x-quivet-path';

const matches = (entry: FileEntry, needle: string) => entry.name.toLowerCase().includes(needle);

export interface FilteredTree {
  /** The tree as drawn under the filter (rules 1 and 2). */
  drawn: FileEntry;
  /** The folders the filter opens (rule 3); empty without a filter. */
  opened: Set<string>;
}

/** The drawn tree and the folders the filter opens, in one walk over the tree. */
export function filterTreeOpening(root: FileEntry, filter: string): FilteredTree {
  const needle = filter.toLowerCase();
  const opened = new Set<string>();
  if (needle === '') return { drawn: root, opened };
  // The folders being walked, outermost first; a match opens them from the innermost outwards and
  // stops at one already open, whose own ancestors are then open too.
  const ancestors: string[] = [];
  const keepChildren = (entry: FileEntry): FileEntry[] => {
    const kept: FileEntry[] = [];
    for (const child of entry.children ?? []) {
      const matched = matches(child, needle);
      if (matched) for (let at = ancestors.length - 1; at >= 0 && !opened.has(ancestors[at]); at--) opened.add(ancestors[at]);
      if (matched) kept.push(child);
      else if (child.isDirectory) {
        ancestors.push(child.relativePath);
        const children = keepChildren(child);
        ancestors.pop();
        if (children.length > 0) kept.push({ ...child, children });
      }
    }
    return kept;
  };
  return { drawn: { ...root, children: keepChildren(root) }, opened };
}

/** A filtered tree with the tree and the text it was cut with. */
export interface FilterResult extends FilteredTree {
  root: FileEntry;
  filter: string;
}

/**
 * The filtered tree for `filter`, cut from `last` when the new text holds the last one: every
 * entry the new text keeps, the last one kept too (a name holding the new text holds the old), so
 * typing on walks only what is still drawn instead of the whole vault.
 */
export function refilter(root: FileEntry, filter: string, last: FilterResult | null): FilterResult {
  const narrows =
    last !== null && last.root === root && last.filter !== '' && filter.toLowerCase().includes(last.filter.toLowerCase());
  return { ...filterTreeOpening(narrows ? last.drawn : root, filter), root, filter };
}

export function filterTree(root: FileEntry, filter: string): FileEntry {
  return filterTreeOpening(root, filter).drawn;
}

/** For each folder of the tree, the number of Markdown files anywhere below it. */
export function markdownCounts(root: FileEntry): Map<string, number> {
  const counts = new Map<string, number>();
  const walk = (entry: FileEntry): number => {
    let total = 0;
    for (const child of entry.children ?? []) {
      if (child.isDirectory) total += walk(child);
      else if (isMarkdownFile(child.name)) total += 1;
    }
    if (entry.relativePath !== '') counts.set(entry.relativePath, total);
    return total;
  };
  walk(root);
  return counts;
}

/** The folders opened so that every match of the filter shows. */
export function autoExpanded(root: FileEntry, filter: string): Set<string> {
  const needle = filter.toLowerCase();
  const open = new Set<string>();
  if (needle === '') return open;
  // The folders being walked, outermost first; a match opens them from the innermost outwards and
  // stops at one already open, whose own ancestors are then open too: one pass over the tree.
  const ancestors: string[] = [];
  const walk = (entry: FileEntry) => {
    for (const child of entry.children ?? []) {
      const matched = matches(child, needle);
      if (matched) for (let at = ancestors.length - 1; at >= 0 && !open.has(ancestors[at]); at--) open.add(ancestors[at]);
      if (!child.isDirectory || matched) continue;
      ancestors.push(child.relativePath);
      walk(child);
      ancestors.pop();
    }
  };
  walk(root);
  return open;
}

export interface OpenState {
  /** The folder a pending create field waits in, if any. */
  creatingIn: string | null;
  filterActive: boolean;
  overrides: ReadonlyMap<string, boolean>;
  effective: ReadonlySet<string>;
}

export function isFolderOpen(path: string, state: OpenState): boolean {
  if (state.creatingIn !== null && state.creatingIn === path) return true;
  if (state.filterActive && state.overrides.has(path)) return state.overrides.get(path)!;
  return state.effective.has(path);
}

/** Whether dropping the entry at `dragged` onto `target` ("" = vault root) moves anything. */
export function acceptsDrop(dragged: string, target: string): boolean {
  if (getParentPath(dragged) === target) return false;
  if (target === dragged) return false;
  return !target.startsWith(dragged + '/');
}

/** The range selected when a rename field opens: the name before its extension, else all. */
export function renameSelection(name: string, isDirectory: boolean): [number, number] | null {
  if (isDirectory) return null;
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [0, dot] : null;
}

/** The files and folders the tree holds below a folder entry. */
export function countBelow(entry: FileEntry): { files: number; folders: number } {
  let files = 0;
  let folders = 0;
  const walk = (node: FileEntry) => {
    for (const child of node.children ?? []) {
      if (child.isDirectory) {
        folders++;
        walk(child);
      } else files++;
    }
  };
  walk(entry);
  return { files, folders };
}

/** Finds an entry of the tree by its path. */
export function findEntry(root: FileEntry | null, path: string): FileEntry | null {
  if (!root) return null;
  if (root.relativePath === path) return root;
  for (const child of root.children ?? []) {
    if (child.relativePath === path) return child;
    if (child.isDirectory && path.startsWith(child.relativePath + '/')) return findEntry(child, path);
  }
  return null;
}

/** One row of the drawn tree. */
export interface TreeRow {
  kind: 'entry' | 'create';
  entry?: FileEntry;
  depth: number;
  open?: boolean;
  /**
   * Unique among the rows: the entry's path, with a counter appended when a path repeats. The
   * scan decodes names that are not UTF-8 lossily, so two entries can carry the same path.
   */
  key: string;
}

/** The key of the row that holds a create field. */
export const CREATE_KEY = '\u0000create';

/**
 * The rows in drawing order: a create field first among its folder's children (or first at the
 * root), each open folder followed by its children one level deeper. Only open folders are
 * entered, so the cost follows the number of rows drawn, not the size of the vault.
 */
export function visibleRows(
  root: FileEntry,
  isOpen: (path: string) => boolean,
  creatingIn: string | null,
  /** The caller knows that no two entries share a path: every key is then the path itself. */
  uniquePaths = false
): TreeRow[] {
  const rows: TreeRow[] = [];
  const seen = new Set<string>();
  const keyFor = (path: string) => {
    if (uniquePaths) return path;
    if (!seen.has(path)) {
      seen.add(path);
      return path;
    }
    let n = 2;
    while (seen.has(`${path}\u0000${n}`)) n++;
    const key = `${path}\u0000${n}`;
    seen.add(key);
    return key;
  };
  const walk = (node: FileEntry, depth: number) => {
    if (creatingIn !== null && creatingIn === node.relativePath) rows.push({ kind: 'create', depth, key: CREATE_KEY });
    for (const child of node.children ?? []) {
      const key = keyFor(child.relativePath);
      if (!child.isDirectory) {
        rows.push({ kind: 'entry', entry: child, depth, key });
        continue;
      }
      const open = isOpen(child.relativePath);
      rows.push({ kind: 'entry', entry: child, depth, open, key });
      if (open) walk(child, depth + 1);
    }
  };
  walk(root, 0);
  return rows;
}

/** The slice of rows to put in the page: those in view plus `overscan` rows on either side. */
export interface RowWindow {
  start: number;
  end: number;
}

/**
 * `viewTop` is how far the top of the viewport lies below the first row (negative while the list
 * starts lower down), `viewHeight` the viewport's height, both in pixels. A `previous` window that
 * still holds the rows in view and half the overscan on either side, and is no longer than a new one,
 * is handed back as it is: while scrolling, the rows in the page then change once every few rows
 * instead of in every frame.
 */
export function rowWindow(
  viewTop: number,
  viewHeight: number,
  rowHeight: number,
  count: number,
  overscan: number,
  previous?: RowWindow
): RowWindow {
  const height = rowHeight > 0 ? rowHeight : 1;
  const around = (margin: number): RowWindow => {
    const first = Math.floor(Math.max(0, viewTop) / height) - margin;
    const last = Math.ceil(Math.max(0, viewTop + viewHeight) / height) + margin;
    const start = Math.min(Math.max(0, first), count);
    return { start, end: Math.min(Math.max(start, last), count) };
  };
  const fresh = around(overscan);
  if (previous && previous.end <= count && previous.end - previous.start <= fresh.end - fresh.start) {
    const needed = around(Math.floor(overscan / 2));
    if (previous.start <= needed.start && previous.end >= needed.end) return previous;
  }
  return fresh;
}

/**
 * How far to scroll (down when positive) to bring the row at `index` into view by the least
 * movement, or null when it is already wholly in view.
 */
export function scrollToShow(index: number, viewTop: number, viewHeight: number, rowHeight: number): number | null {
  const top = index * rowHeight;
  const bottom = top + rowHeight;
  if (top < viewTop) return top - viewTop;
  if (bottom > viewTop + viewHeight) return bottom - (viewTop + viewHeight);
  return null;
}

// The file tree's rows, kept from one change to the next: opening or closing a folder splices
// that folder's rows in or out of the list instead of walking the whole drawn tree again, so a
// click costs what it shows, not what the vault holds. Anything else (a new scan, another filter
// text, a create field moving) rebuilds the list with `visibleRows`, whose result an update must
// always equal.
import type { FileEntry } from '$lib/bridge/types';
import { CREATE_KEY, isFolderOpen, visibleRows, type OpenState, type TreeRow } from './treeRules';

// Beyond this many folders changing at once, one walk over the open tree is as cheap as splicing.
const MAX_SPLICED_FOLDERS = 16;

/**
 * Whether some rows of the tree would need a key other than their path: two siblings with the
 * same path (names the scan decoded lossily) or a path holding the character the keys use to
 * number repeats. Such a tree is always rebuilt whole, so its keys stay those `visibleRows` gives;
 * any other is keyed by path alone. A filter only leaves entries out, so the scanned tree decides.
 */
function hasAmbiguousPaths(root: FileEntry): boolean {
  const walk = (node: FileEntry): boolean => {
    const children = node.children ?? [];
    const seen = new Set<string>();
    for (const child of children) {
      if (seen.has(child.relativePath) || child.relativePath.includes('\u0000')) return true;
      seen.add(child.relativePath);
    }
    return children.some((child) => child.isDirectory && walk(child));
  };
  return walk(root);
}

const ambiguity = new WeakMap<FileEntry, boolean>();
function isAmbiguous(root: FileEntry): boolean {
  let found = ambiguity.get(root);
  if (found === undefined) {
    found = hasAmbiguousPaths(root);
    ambiguity.set(root, found);
  }
  return found;
}

/** The paths whose membership differs between two sets, or null once there are too many. */
function changedMembers(before: ReadonlySet<string>, after: ReadonlySet<string>, into: Set<string>): boolean {
  if (before === after) return true;
  for (const path of before) if (!after.has(path) && into.add(path).size > MAX_SPLICED_FOLDERS) return false;
  for (const path of after) if (!before.has(path) && into.add(path).size > MAX_SPLICED_FOLDERS) return false;
  return true;
}

function changedOverrides(
  before: ReadonlyMap<string, boolean>,
  after: ReadonlyMap<string, boolean>,
  into: Set<string>
): boolean {
  if (before === after) return true;
  for (const [path, open] of before) if (after.get(path) !== open && into.add(path).size > MAX_SPLICED_FOLDERS) return false;
  for (const [path, open] of after) if (before.get(path) !== open && into.add(path).size > MAX_SPLICED_FOLDERS) return false;
  return true;
}

/** The rows of one open folder's contents, as `visibleRows` draws them, one level below it. */
function rowsBelow(folder: FileEntry, depth: number, state: OpenState): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (node: FileEntry, level: number) => {
    if (state.creatingIn === node.relativePath) rows.push({ kind: 'create', depth: level, key: CREATE_KEY });
    for (const child of node.children ?? []) {
      if (!child.isDirectory) {
        rows.push({ kind: 'entry', entry: child, depth: level, key: child.relativePath });
        continue;
      }
      const open = isFolderOpen(child.relativePath, state);
      rows.push({ kind: 'entry', entry: child, depth: level, open, key: child.relativePath });
      if (open) walk(child, level + 1);
    }
  };
  walk(folder, depth + 1);
  return rows;
}

export class TreeRows {
  private root: FileEntry | null = null;
  private state: OpenState | null = null;
  private rows: TreeRow[] = [];

  /**
   * The rows for the drawn tree and the folders' open state; a new list whenever one changed.
   * `scanned` is the whole tree that `root` was cut from by a filter (or `root` itself).
   */
  update(root: FileEntry, state: OpenState, scanned: FileEntry = root): TreeRow[] {
    const previous = this.state;
    if (previous === state && this.root === root) return this.rows;
    const changed = new Set<string>();
    const spliceable =
      previous !== null &&
      this.root === root &&
      previous.creatingIn === state.creatingIn &&
      previous.filterActive === state.filterActive &&
      changedMembers(previous.effective, state.effective, changed) &&
      (!state.filterActive || changedOverrides(previous.overrides, state.overrides, changed)) &&
      !isAmbiguous(scanned);
    this.root = root;
    this.state = state;
    this.rows = spliceable
      ? this.splice(changed, state)
      : visibleRows(root, (path) => isFolderOpen(path, state), state.creatingIn, !isAmbiguous(scanned));
    return this.rows;
  }

  private splice(changed: Set<string>, state: OpenState): TreeRow[] {
    let rows = this.rows;
    for (const path of changed) {
      // A folder inside a closed one has no row; its state shows once its parent opens.
      const at = rows.findIndex((row) => row.key === path);
      if (at === -1) continue;
      const row = rows[at];
      const open = isFolderOpen(path, state);
      if (!row.entry?.isDirectory || row.open === open) continue;
      let end = at + 1;
      while (end < rows.length && rows[end].depth > row.depth) end++;
      const head = rows.slice(0, at);
      head.push({ ...row, open });
      rows = head.concat(open ? rowsBelow(row.entry, row.depth, state) : [], rows.slice(end));
    }
    return rows;
  }
}

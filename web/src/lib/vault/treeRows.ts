// The file tree's rows, kept from one change to the next: opening or closing a folder splices
// that folder's rows in or out of the list instead of walking the whole drawn tree again, so a
// click costs what it shows, not what the vault holds. Anything else (a new scan, another filter
// text, a create field moving) rebuilds the list, whose rows an update must always equal those of
// `visibleRows`.
//
// A folder of ten thousand notes is ten thousand rows, of which the page draws a few dozen. The
// notes of a folder between two of its subfolders are kept as one run of its children, and a run
// makes a row only when that row is read (once: a row read again is the same object, so the page
// keeps what it drew for it). Opening such a folder costs its subfolders, not its notes.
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

/**
 * A stretch of rows: rows made already, or a run of a folder's children that are all files (no
 * folder among them), one level deep, each keyed by its path, made as they are read.
 */
type Part = TreeRow[] | FileRun;

class FileRun {
  private readonly made: (TreeRow | undefined)[] = [];

  constructor(
    readonly files: readonly FileEntry[],
    readonly from: number,
    readonly length: number,
    readonly depth: number
  ) {}

  row(offset: number): TreeRow {
    let row = this.made[offset];
    if (!row) {
      const entry = this.files[this.from + offset];
      row = this.made[offset] = { kind: 'entry', entry, depth: this.depth, key: entry.relativePath };
    }
    return row;
  }

  /** The offset of the note at `path`, or -1. */
  find(path: string): number {
    for (let offset = 0; offset < this.length; offset++) if (this.files[this.from + offset].relativePath === path) return offset;
    return -1;
  }
}

const partLength = (part: Part) => part.length;
const partRow = (part: Part, offset: number) => (Array.isArray(part) ? part[offset] : part.row(offset));

/**
 * The drawn tree's rows by position, read as an array's (`length`, `at`, `slice`); a row is made
 * when it is first read and is the same object whenever it is read again.
 */
export class TreeRowList {
  readonly length: number;
  /** Where each part starts. */
  private readonly starts: number[] = [];

  constructor(readonly parts: readonly Part[]) {
    let at = 0;
    for (const part of parts) {
      this.starts.push(at);
      at += partLength(part);
    }
    this.length = at;
  }

  /** The part holding row `index` (within range). */
  private partAt(index: number): number {
    let low = 0;
    let high = this.parts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.starts[middle] <= index) low = middle;
      else high = middle - 1;
    }
    return low;
  }

  at(index: number): TreeRow | undefined {
    if (index < 0) index += this.length;
    if (!(index >= 0 && index < this.length)) return undefined;
    const part = this.partAt(index);
    return partRow(this.parts[part], index - this.starts[part]);
  }

  slice(start = 0, end = this.length): TreeRow[] {
    const from = start < 0 ? Math.max(this.length + start, 0) : Math.min(start, this.length);
    const to = end < 0 ? Math.max(this.length + end, 0) : Math.min(end, this.length);
    const rows: TreeRow[] = [];
    if (from >= to) return rows;
    let part = this.partAt(from);
    let offset = from - this.starts[part];
    for (let index = from; index < to; index++) {
      while (offset >= partLength(this.parts[part])) {
        part++;
        offset = 0;
      }
      rows.push(partRow(this.parts[part], offset++));
    }
    return rows;
  }

  /** The position of the row with `key`, or -1; runs of notes are searched without making rows. */
  indexOfKey(key: string): number {
    return this.search((row) => row.key === key, (run) => run.find(key));
  }

  /** The position of the first row showing the entry at `path`, or -1. */
  indexOfPath(path: string): number {
    return this.search((row) => row.entry?.relativePath === path, (run) => run.find(path));
  }

  private search(test: (row: TreeRow) => boolean, inRun: (run: FileRun) => number): number {
    for (let part = 0; part < this.parts.length; part++) {
      const rows = this.parts[part];
      const offset = Array.isArray(rows) ? rows.findIndex(test) : inRun(rows);
      if (offset !== -1) return this.starts[part] + offset;
    }
    return -1;
  }

}

/** Collects rows into parts, keeping made rows together and a folder's notes as runs. */
class Parts {
  readonly parts: Part[] = [];
  private rows: TreeRow[] | null = null;

  row(row: TreeRow): void {
    if (!this.rows) this.parts.push((this.rows = []));
    this.rows.push(row);
  }

  run(files: readonly FileEntry[], from: number, to: number, depth: number): void {
    if (to <= from) return;
    this.parts.push(new FileRun(files, from, to - from, depth));
    this.rows = null;
  }

  /** Appends parts as they are (a run keeps the rows it has made). */
  append(parts: readonly Part[]): void {
    for (const part of parts) {
      if (Array.isArray(part)) for (const row of part) this.row(row);
      else {
        this.parts.push(part);
        this.rows = null;
      }
    }
  }
}

/** The rows of one open folder's contents at `depth`, as `visibleRows` draws them. */
function addContents(into: Parts, folder: FileEntry, depth: number, state: OpenState): void {
  if (state.creatingIn === folder.relativePath) into.row({ kind: 'create', depth, key: CREATE_KEY });
  const children = folder.children ?? [];
  let notes = 0;
  children.forEach((child, index) => {
    if (!child.isDirectory) return;
    into.run(children, notes, index, depth);
    notes = index + 1;
    const open = isFolderOpen(child.relativePath, state);
    into.row({ kind: 'entry', entry: child, depth, open, key: child.relativePath });
    if (open) addContents(into, child, depth + 1, state);
  });
  into.run(children, notes, children.length, depth);
}

export class TreeRows {
  private root: FileEntry | null = null;
  private state: OpenState | null = null;
  private rows = new TreeRowList([]);

  /**
   * The rows for the drawn tree and the folders' open state; a new list whenever one changed.
   * `scanned` is the whole tree that `root` was cut from by a filter (or `root` itself).
   */
  update(root: FileEntry, state: OpenState, scanned: FileEntry = root): TreeRowList {
    const previous = this.state;
    if (previous === state && this.root === root) return this.rows;
    const changed = new Set<string>();
    const ambiguous = isAmbiguous(scanned);
    const spliceable =
      previous !== null &&
      this.root === root &&
      previous.creatingIn === state.creatingIn &&
      previous.filterActive === state.filterActive &&
      changedMembers(previous.effective, state.effective, changed) &&
      (!state.filterActive || changedOverrides(previous.overrides, state.overrides, changed)) &&
      !ambiguous;
    this.root = root;
    this.state = state;
    if (spliceable) this.rows = this.splice(changed, state);
    else if (ambiguous) this.rows = new TreeRowList([visibleRows(root, (path) => isFolderOpen(path, state), state.creatingIn)]);
    else {
      const parts = new Parts();
      addContents(parts, root, 0, state);
      this.rows = new TreeRowList(parts.parts);
    }
    return this.rows;
  }

  private splice(changed: Set<string>, state: OpenState): TreeRowList {
    let rows = this.rows;
    for (const path of changed) {
      // A folder inside a closed one has no row; its state shows once its parent opens.
      const at = rows.indexOfKey(path);
      if (at === -1) continue;
      const row = rows.at(at)!;
      const open = isFolderOpen(path, state);
      if (!row.entry?.isDirectory || row.open === open) continue;
      const [before, after] = cut(rows.parts, at);
      const into = new Parts();
      into.append(before);
      into.row({ ...row, open });
      if (open) addContents(into, row.entry, row.depth + 1, state);
      // The rows below the folder's row, down to the first row as shallow as it, go.
      let next = 0;
      for (; next < after.length; next++) {
        const part = after[next];
        if (!Array.isArray(part)) {
          if (part.depth <= row.depth) break;
          continue;
        }
        const end = part.findIndex((below) => below.depth <= row.depth);
        if (end === -1) continue;
        into.append([part.slice(end)]);
        next++;
        break;
      }
      into.append(after.slice(next));
      rows = new TreeRowList(into.parts);
    }
    return rows;
  }
}

/** The parts before row `index` and those after it (a folder's row is never inside a run). */
function cut(parts: readonly Part[], index: number): [Part[], Part[]] {
  let start = 0;
  for (let part = 0; part < parts.length; part++) {
    const rows = parts[part];
    const length = partLength(rows);
    if (index < start + length) {
      const offset = index - start;
      const list = rows as TreeRow[];
      const before = [...parts.slice(0, part), list.slice(0, offset)];
      const after = [list.slice(offset + 1), ...parts.slice(part + 1)];
      return [before, after];
    }
    start += length;
  }
  return [parts.slice(), []];
}

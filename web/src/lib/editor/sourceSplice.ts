// Where an edit of a block goes in the block's own source. The Markdown writer's text for the
// block as read and the source it was read from say the same thing in different bytes (escapes
// the writer adds or the source has, "*" for "_", padding, another code fence, a link's title);
// they are aligned stretch by stretch, so that an edit lying in text both agree on lands in the
// source at that place and leaves every other byte of it as written.

/** before[before, before + length) says what source[source, source + length) says. */
interface Stretch {
  before: number;
  source: number;
  length: number;
}

export interface SourceChange {
  from: number;
  to: number;
  replacement: string;
}

const isPunctuation = (char: string | undefined) => char !== undefined && /^[!-/:-@[-`{-~]$/.test(char);

// The writer and the source may differ in the emphasis character they use, "*" or "_".
const alike = (a: string | undefined, b: string | undefined) =>
  a !== undefined && b !== undefined && (a === b || ((a === '*' || a === '_') && (b === '*' || b === '_')));

// How far apart two texts may drift before they agree again (a code fence, a link's title, a
// table's bars), and how many characters must agree for them to count as in step again.
const RESYNC_WINDOW = 24;
const RESYNC_LENGTH = 3;

class Aligner {
  readonly forward: Stretch[] = [];
  readonly backward: Stretch[] = [];

  constructor(
    private readonly before: string,
    private readonly source: string
  ) {}

  private add(list: Stretch[], before: number, source: number): void {
    const last = list[list.length - 1];
    if (last && last.before + last.length === before && last.source + last.length === source) last.length++;
    else if (last && list === this.backward && last.before === before + 1 && last.source === source + 1) {
      last.before--;
      last.source--;
      last.length++;
    } else list.push({ before, source, length: 1 });
  }

  /** Walks from the start while the texts agree; returns where it stopped. */
  walkForward(): [number, number] {
    const { before, source } = this;
    let i = 0;
    let j = 0;
    while (i < before.length && j < source.length) {
      if (alike(before[i], source[j])) {
        this.add(this.forward, i++, j++);
      } else if (before[i] === '\\' && isPunctuation(before[i + 1]) && before[i + 1] === source[j]) {
        i++;
      } else if (source[j] === '\\' && isPunctuation(source[j + 1]) && source[j + 1] === before[i]) {
        j++;
      } else {
        const skip = this.resync(i, j, 1);
        if (!skip) break;
        i += skip[0];
        j += skip[1];
      }
    }
    return [i, j];
  }

  /** Walks from the end down to (but not past) where the forward walk stopped. */
  walkBackward(floorBefore: number, floorSource: number): void {
    const { before, source } = this;
    let i = before.length;
    let j = source.length;
    while (i > floorBefore && j > floorSource) {
      if (alike(before[i - 1], source[j - 1])) {
        this.add(this.backward, --i, --j);
      } else if (before[i - 1] === '\\' && isPunctuation(before[i]) && i - 1 >= floorBefore) {
        i--;
      } else if (source[j - 1] === '\\' && isPunctuation(source[j]) && j - 1 >= floorSource) {
        j--;
      } else {
        const skip = this.resync(i, j, -1, floorBefore, floorSource);
        if (!skip) break;
        i -= skip[0];
        j -= skip[1];
      }
    }
  }

  /** The smallest skip on either side after which the texts agree for a few characters. */
  private resync(i: number, j: number, direction: 1 | -1, floorBefore = 0, floorSource = 0): [number, number] | null {
    const { before, source } = this;
    for (let total = 1; total <= RESYNC_WINDOW; total++) {
      for (let a = 0; a <= total; a++) {
        const b = total - a;
        if (direction === 1) {
          const bi = i + a;
          const sj = j + b;
          if (bi > before.length || sj > source.length) continue;
          if (bi === before.length && sj === source.length) return [a, b];
          const length = Math.min(RESYNC_LENGTH, before.length - bi, source.length - sj);
          // A shorter agreement counts only where it runs to the end of both.
          const whole = length === RESYNC_LENGTH || (bi + length === before.length && sj + length === source.length);
          if (length > 0 && whole && agree(before, bi, source, sj, length, 1)) return [a, b];
        } else {
          const bi = i - a;
          const sj = j - b;
          if (bi < floorBefore || sj < floorSource) continue;
          if (bi === floorBefore && sj === floorSource) return [a, b];
          const length = Math.min(RESYNC_LENGTH, bi - floorBefore, sj - floorSource);
          const whole = length === RESYNC_LENGTH || (bi - length === floorBefore && sj - length === floorSource);
          if (length > 0 && whole && agree(before, bi - 1, source, sj - 1, length, -1)) return [a, b];
        }
      }
    }
    return null;
  }
}

function agree(a: string, i: number, b: string, j: number, length: number, direction: 1 | -1): boolean {
  for (let step = 0; step < length; step++) {
    if (!alike(a[i + step * direction], b[j + step * direction])) return false;
  }
  return true;
}

/** The stretches where the two texts agree, in order. */
export function align(before: string, source: string): Stretch[] {
  const aligner = new Aligner(before, source);
  const [i, j] = aligner.walkForward();
  if (i < before.length || j < source.length) aligner.walkBackward(i, j);
  return [...aligner.forward, ...aligner.backward.reverse()];
}

/**
 * The places in the source of offset `at` of `before`, the likelier first. An offset in a
 * stretch the two texts say differently widens to that stretch's start (for the start of an
 * edit) or end (for its end). Where only the source has bytes at the offset (an escape, a code
 * fence, trailing spaces) the edit may go before or after them: before, unless they are the
 * indentation that starts a line.
 */
function locate(stretches: Stretch[], at: number, side: 'from' | 'to', source: string, beforeLength: number): { at: number; places: number[] } {
  let previousBefore = 0;
  let previousSource = 0;
  for (let index = 0; index < stretches.length; index++) {
    const stretch = stretches[index];
    const end = stretch.before + stretch.length;
    if (at < stretch.before) {
      // Bytes only the writer has (an escape, a link's address the source gives elsewhere) take
      // the edit where they would be.
      if (stretch.source === previousSource) return { at, places: [previousSource] };
      return side === 'from' ? { at: previousBefore, places: [previousSource] } : { at: stretch.before, places: [stretch.source] };
    }
    if (at < end || (at === end && index === stretches.length - 1)) return { at, places: [stretch.source + at - stretch.before] };
    if (at === end) {
      const next = stretches[index + 1];
      const left = stretch.source + stretch.length;
      if (next.before !== end || next.source === left) return { at, places: [left] };
      const indentation = /^[ \t]+$/.test(source.slice(left, next.source)) && source[left - 1] === '\n';
      return { at, places: indentation ? [next.source, left] : [left, next.source] };
    }
    previousBefore = end;
    previousSource = stretch.source + stretch.length;
  }
  if (previousSource === source.length) return { at, places: [previousSource] };
  return side === 'from' ? { at: previousBefore, places: [previousSource] } : { at: beforeLength, places: [source.length] };
}

/**
 * Where the change from `before` to `after` (two writings of one block) may go in `source`, the
 * block's own text, the likelier first; none when the texts share nothing to place it by.
 */
export function placements(source: string, before: string, after: string): SourceChange[] {
  const shortest = Math.min(before.length, after.length);
  let head = 0;
  while (head < shortest && before.charCodeAt(head) === after.charCodeAt(head)) head++;
  let tail = 0;
  while (tail < shortest - head && before.charCodeAt(before.length - 1 - tail) === after.charCodeAt(after.length - 1 - tail)) tail++;
  const stretches = align(before, source);
  if (stretches.length === 0) return [];
  const start = locate(stretches, head, 'from', source, before.length);
  const end = locate(stretches, before.length - tail, 'to', source, before.length);
  const replacement = after.slice(start.at, after.length - (before.length - end.at));
  const changes: SourceChange[] = [];
  for (let choice = 0; choice < Math.max(start.places.length, end.places.length); choice++) {
    const from = start.places[Math.min(choice, start.places.length - 1)];
    const to = end.places[Math.min(choice, end.places.length - 1)];
    if (from <= to) changes.push({ from, to, replacement });
  }
  return changes;
}

/** The likeliest place of the change from `before` to `after` in `source`, or null. */
export function splice(source: string, before: string, after: string): SourceChange | null {
  return placements(source, before, after)[0] ?? null;
}

/**
 * The written stretch with as few backslash escapes as still read back right: none at all when
 * that does, else (when there are few) each left out in turn where it is not needed. Null when
 * even the written stretch does not read back right.
 */
export function lightestForm(written: string, readsRight: (text: string) => boolean): string | null {
  const escapes: number[] = [];
  for (let index = 0; index < written.length - 1; index++) {
    if (written[index] !== '\\') continue;
    if (isPunctuation(written[index + 1])) escapes.push(index);
    index++;
  }
  const bare = written.replace(/\\([!-/:-@[-`{-~])/g, '$1');
  if (escapes.length > 0 && readsRight(bare)) return bare;
  if (!readsRight(written)) return null;
  if (escapes.length < 2 || escapes.length > MOST_ESCAPES_TRIED) return written;
  let lightest = written;
  // From the right, so that the offsets of the escapes still to try stay put.
  for (const at of escapes.reverse()) {
    const lighter = lightest.slice(0, at) + lightest.slice(at + 1);
    if (readsRight(lighter)) lightest = lighter;
  }
  return lightest;
}

// Each escape tried costs a read of the block; past this many only all or none are tried.
const MOST_ESCAPES_TRIED = 6;

/** Where the text of each cell of a table row is in its source line: [start, end) of the trimmed text. */
export function cellSpans(line: string): Array<[number, number]> {
  const bars: number[] = [];
  for (let index = 0; index < line.length; index++) {
    if (line[index] === '\\') index++;
    else if (line[index] === '|') bars.push(index);
  }
  const edges = [-1, ...bars, line.length];
  const spans: Array<[number, number]> = [];
  for (let index = 0; index + 1 < edges.length; index++) {
    let start = edges[index] + 1;
    let end = edges[index + 1];
    // The bars at the ends of a row of outer bars enclose no cell.
    if (start === end || /^[ \t]*$/.test(line.slice(start, end))) {
      if (index === 0 || index === edges.length - 2) continue;
    }
    while (start < end && /[ \t]/.test(line[start])) start++;
    while (end > start && /[ \t]/.test(line[end - 1])) end--;
    // An empty cell's text goes after the space that follows its bar, if there is one.
    if (start === end && edges[index + 1] - edges[index] > 2) start = end = edges[index] + 2;
    spans.push([start, end]);
  }
  return spans;
}

/**
 * A table's source with the text of the changed cells replaced, each edit carried into its
 * cell's own source: bars, padding and the delimiter row stay as written. `before` and `after`
 * are the writer's texts of each cell, row by row, for the table as read and as it is now. Null
 * when the table's source does not have a line and a cell for each of them.
 */
export function patchTableCells(source: string, before: string[][], after: string[][]): string | null {
  const lines = source.split('\n');
  if (lines.length !== before.length + 1) return null;
  for (let row = 0; row < before.length; row++) {
    const changed = before[row].map((cell, column) => cell !== after[row][column]);
    if (!changed.includes(true)) continue;
    const lineIndex = row === 0 ? 0 : row + 1;
    let line = lines[lineIndex];
    const spans = cellSpans(line);
    for (let column = changed.length - 1; column >= 0; column--) {
      if (!changed[column]) continue;
      const span = spans[column];
      if (!span) return null;
      const cell = line.slice(span[0], span[1]);
      const change = splice(cell, before[row][column], after[row][column]);
      const text = change ? cell.slice(0, change.from) + change.replacement + cell.slice(change.to) : after[row][column];
      line = line.slice(0, span[0]) + text + line.slice(span[1]);
    }
    // An edge cell emptied in a row without the bar on that side would leave the row a cell
    // short: that row alone gains the bar.
    const last = changed.length - 1;
    if (after[row][0] === '' && changed[0] && !/^[ \t]*\|/.test(lines[lineIndex])) line = `|${line}`;
    if (last > 0 && after[row][last] === '' && changed[last] && !/(^|[^\\])\|[ \t]*$/.test(lines[lineIndex])) line = `${line}|`;
    lines[lineIndex] = line;
  }
  return lines.join('\n');
}

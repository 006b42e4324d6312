// Text searched in pieces: a block of the page, a unit of a note not shown yet. Each piece is
// folded once and kept until its own text changes, so a new query is one pass of indexOf over
// text folded long before, and an edit folds again only the piece it falls in.
import { foldCase, type FoldedText } from './matches';

/** The runs of one piece (text nodes, say), joined and folded; a match never spans two runs. */
export class TextPiece {
  readonly folded: FoldedText;
  /** Offset of each run's first character in the joined text. */
  readonly starts: number[];
  readonly length: number;

  constructor(runs: readonly string[]) {
    this.starts = [];
    let length = 0;
    for (const run of runs) {
      this.starts.push(length);
      length += run.length;
    }
    this.length = length;
    this.folded = foldCase(runs.length === 1 ? runs[0] : runs.join(''));
  }

  /** The run holding the character at `offset`. */
  runAt(offset: number): number {
    const starts = this.starts;
    let low = 0;
    let high = starts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (starts[middle] <= offset) low = middle;
      else high = middle - 1;
    }
    return low;
  }
}

/**
 * Matches as numbers in one growing array (piece, start, end), so that a query found tens of
 * thousands of times costs no object for each.
 */
export class MatchList {
  private data = new Int32Array(3 * 1024);
  length = 0;

  push(piece: number, start: number, end: number): void {
    const at = this.length * 3;
    if (at + 3 > this.data.length) {
      const grown = new Int32Array(this.data.length * 2);
      grown.set(this.data);
      this.data = grown;
    }
    this.data[at] = piece;
    this.data[at + 1] = start;
    this.data[at + 2] = end;
    this.length += 1;
  }

  clear(): void {
    this.length = 0;
  }

  piece(index: number): number {
    return this.data[index * 3];
  }

  start(index: number): number {
    return this.data[index * 3 + 1];
  }

  end(index: number): number {
    return this.data[index * 3 + 2];
  }
}

/**
 * Pieces searched as one folded text, so that a query is one indexOf loop over the whole note
 * rather than a call for every block; a match still never crosses a piece or a run.
 */
export class JoinedPieces {
  private readonly text: string;
  /** Folded offset of each piece's start, and the total length at the end. */
  private readonly starts: Int32Array;

  constructor(readonly pieces: readonly TextPiece[]) {
    this.starts = new Int32Array(pieces.length + 1);
    let length = 0;
    pieces.forEach((piece, index) => {
      this.starts[index] = length;
      length += piece.folded.text.length;
    });
    this.starts[pieces.length] = length;
    this.text = pieces.map((piece) => piece.folded.text).join('');
  }

  /**
   * Adds every match of the folded `needle` in the pieces from `first` on to `list`, numbered
   * `base` plus the piece's position, with offsets into that piece's text.
   */
  search(needle: string, list: MatchList, first = 0, base = 0): void {
    const { text, starts, pieces } = this;
    if (needle === '' || first >= pieces.length) return;
    const size = needle.length;
    let piece = first;
    let run = 0;
    let hit = text.indexOf(needle, starts[first]);
    while (hit !== -1) {
      if (starts[piece + 1] <= hit) {
        while (starts[piece + 1] <= hit) piece += 1;
        run = 0;
      }
      let next = hit + 1;
      if (hit + size <= starts[piece + 1]) {
        const current = pieces[piece];
        const folded = current.folded;
        const local = hit - starts[piece];
        // Most text folds to the same length, where offsets need no mapping back.
        const start = folded.exact ? local : folded.toOriginal(local);
        const end = folded.exact ? local + size : folded.toOriginal(local + size);
        if (start >= 0 && end >= 0) {
          const runs = current.starts;
          let inside = true;
          if (runs.length > 1) {
            while (run + 1 < runs.length && runs[run + 1] <= start) run += 1;
            inside = end <= (run + 1 < runs.length ? runs[run + 1] : current.length);
          }
          if (inside) {
            list.push(base + piece, start, end);
            next = hit + size;
          }
        }
      }
      hit = text.indexOf(needle, next);
    }
  }
}

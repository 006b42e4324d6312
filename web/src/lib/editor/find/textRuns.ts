// Text searched in pieces: a block of the page, a unit of a note not shown yet. Each piece is
// folded once and kept until its own text changes, so a new query is one pass of indexOf over
// text folded long before, and an edit folds again only the piece it falls in.
import { eachFoldedMatch, foldCase, type FoldedText } from './matches';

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
  /** Three numbers per match; the searches below write into it directly. */
  data: Int32Array = new Int32Array(3 * 1024);
  length = 0;

  push(piece: number, start: number, end: number): void {
    const at = this.length * 3;
    if (at + 3 > this.data.length) this.grow();
    this.data[at] = piece;
    this.data[at + 1] = start;
    this.data[at + 2] = end;
    this.length += 1;
  }

  /** Doubles the room and returns the new array. */
  grow(): Int32Array {
    const grown = new Int32Array(this.data.length * 2);
    grown.set(this.data);
    this.data = grown;
    return grown;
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
 * Adds every non-overlapping match of the folded `needle` in `folded` to `list` as piece
 * `piece`, with offsets into the original text. The loop is all a query's first letter costs in
 * a long note (tens of thousands of hits), so text that folded to the same length, nearly all
 * text, takes a loop with no mapping and no call per hit.
 */
export function findInFolded(folded: FoldedText, needle: string, list: MatchList, piece = 0): void {
  if (needle === '') return;
  if (!folded.exact) {
    eachFoldedMatch(folded, needle, (start, end) => list.push(piece, start, end));
    return;
  }
  const text = folded.text;
  const size = needle.length;
  let data = list.data;
  let at = list.length * 3;
  for (let hit = text.indexOf(needle); hit !== -1; hit = text.indexOf(needle, hit + size)) {
    if (at + 3 > data.length) data = list.grow();
    data[at] = piece;
    data[at + 1] = hit;
    data[at + 2] = hit + size;
    at += 3;
  }
  list.length = at / 3;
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
    // The state of the piece the last hit fell in, kept in locals: a query's first letter hits
    // tens of thousands of times, and this loop is most of what typing it costs.
    let piece = first - 1;
    let pieceStart = 0;
    let pieceEnd = -1;
    let folded: FoldedText | null = null;
    let runs: number[] = [];
    let length = 0;
    let run = 0;
    // Whether the piece's hits need neither mapping back nor a run check: one run, plain folding.
    let simple = false;
    let data = list.data;
    let at = list.length * 3;
    let hit = text.indexOf(needle, starts[first]);
    while (hit !== -1) {
      if (hit >= pieceEnd) {
        do piece += 1;
        while (starts[piece + 1] <= hit);
        const current = pieces[piece];
        pieceStart = starts[piece];
        pieceEnd = starts[piece + 1];
        folded = current.folded;
        runs = current.starts;
        length = current.length;
        run = 0;
        simple = folded.exact && runs.length <= 1;
      }
      let next = hit + 1;
      if (hit + size <= pieceEnd) {
        const local = hit - pieceStart;
        let start = local;
        let end = local + size;
        let inside = true;
        if (!simple) {
          // Most text folds to the same length, where offsets need no mapping back.
          if (!folded!.exact) {
            start = folded!.toOriginal(local);
            end = folded!.toOriginal(local + size);
          }
          inside = start >= 0 && end >= 0;
          if (inside && runs.length > 1) {
            while (run + 1 < runs.length && runs[run + 1] <= start) run += 1;
            inside = end <= (run + 1 < runs.length ? runs[run + 1] : length);
          }
        }
        if (inside) {
          if (at + 3 > data.length) data = list.grow();
          data[at] = base + piece;
          data[at + 1] = start;
          data[at + 2] = end;
          at += 3;
          next = hit + size;
        }
      }
      hit = text.indexOf(needle, next);
    }
    list.length = at / 3;
  }
}

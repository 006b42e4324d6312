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
  /**
   * Folded offset of every run's start but a piece's first, in order, then one past any offset:
   * a match must end by the first of these after its start.
   */
  private readonly cuts: Int32Array;
  /** 1 for a piece whose folding changed lengths, so that its offsets need mapping back. */
  private readonly mapped: Uint8Array;

  constructor(readonly pieces: readonly TextPiece[]) {
    this.starts = new Int32Array(pieces.length + 1);
    this.mapped = new Uint8Array(pieces.length);
    let length = 0;
    let cutCount = 0;
    pieces.forEach((piece, index) => {
      this.starts[index] = length;
      length += piece.folded.text.length;
      cutCount += Math.max(0, piece.starts.length - 1);
      if (!piece.folded.exact) this.mapped[index] = 1;
    });
    this.starts[pieces.length] = length;
    this.cuts = new Int32Array(cutCount + 1);
    let cut = 0;
    pieces.forEach((piece, index) => {
      for (let run = 1; run < piece.starts.length; run += 1) this.cuts[cut++] = this.starts[index] + piece.folded.toFolded(piece.starts[run]);
    });
    this.cuts[cut] = 0x7fffffff;
    this.text = pieces.map((piece) => piece.folded.text).join('');
  }

  /**
   * Adds every match of the folded `needle` in the pieces from `first` on to `list`, numbered
   * `base` plus the piece's position, with offsets into that piece's text.
   *
   * A query's first letter hits tens of thousands of times in a long note, and this loop is most
   * of what typing it costs: it reads only typed arrays, walking the piece starts and the run
   * cuts forward as the hits come, so a hit costs little more than indexOf itself.
   */
  search(needle: string, list: MatchList, first = 0, base = 0): void {
    const { text, starts, cuts, mapped, pieces } = this;
    if (needle === '' || first >= pieces.length) return;
    const size = needle.length;
    let hit = text.indexOf(needle, starts[first]);
    let piece = first;
    // The first cut after the search's start, found by halving.
    let cut = 0;
    for (let high = cuts.length - 1; cut < high; ) {
      const middle = (cut + high) >> 1;
      if (cuts[middle] <= starts[first]) cut = middle + 1;
      else high = middle;
    }
    let data = list.data;
    let at = list.length * 3;
    while (hit !== -1) {
      while (starts[piece + 1] <= hit) piece += 1;
      while (cuts[cut] <= hit) cut += 1;
      let next = hit + 1;
      const end = hit + size;
      if (end <= starts[piece + 1] && end <= cuts[cut]) {
        let from = hit - starts[piece];
        let to = from + size;
        if (mapped[piece] === 1) {
          const folded = pieces[piece].folded;
          from = folded.toOriginal(from);
          to = folded.toOriginal(to);
        }
        // A hit that begins or ends inside one character's folded form is no match.
        if (from >= 0 && to >= 0) {
          if (at + 3 > data.length) data = list.grow();
          data[at] = base + piece;
          data[at + 1] = from;
          data[at + 2] = to;
          at += 3;
          next = end;
        }
      }
      hit = text.indexOf(needle, next);
    }
    list.length = at / 3;
  }
}

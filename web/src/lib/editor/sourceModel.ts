// The source model of a note's body in the rich view: the units it was read as (each a source
// slice and the block it became) and the separators between them. A save writes the source of
// every unit whose block is unchanged and the Markdown writer's text only for changed or new
// blocks, so untouched text comes back byte for byte and the cost follows the edit. Line ends
// are read as LF and written back in the note's own style.
import type { BlockLike } from './blocknoteEmpty';
import { defaultSeparator, inheritListStyle, writeBlock, type WriteContext } from './markdownWriter';
import { readBody, type BlockHints, type ReadBody } from './markdownReader';

/** The top-level editor nodes as the model sees them (ProseMirror block containers). */
export interface TopNode {
  attrs: { id?: unknown };
  eq(other: TopNode): boolean;
}

type LineEnd = '\n' | '\r\n';

/** The line end most lines of the text use; LF when there is none. */
export function lineEndOf(text: string): LineEnd {
  let crlf = 0;
  let lf = 0;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) {
    if (at > 0 && text.charCodeAt(at - 1) === 13) crlf++;
    else lf++;
  }
  return crlf > lf ? '\r\n' : '\n';
}

function lineEnds(text: string): number {
  let count = 0;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) count++;
  return count;
}

interface Original {
  unit: number;
  node: TopNode | null;
}

/** A unit written from its source, or a changed or new block (`from`: the unit it was read from, or -1). */
type Piece = { unit: number; from: number; block: null } | { unit: -1; from: number; block: BlockLike };

export class SourceModel {
  readonly blocks: BlockLike[];
  readonly hints: Map<string, BlockHints>;
  private readonly read: ReadBody;
  private readonly eol: LineEnd;
  private readonly originals = new Map<string, Original>();
  private unitStarts: number[] | null = null;
  private unitChars: number[] | null = null;
  /**
   * Units from this one on are not in the editor yet (a long note is shown from its start and
   * the rest follows in steps); a save writes them from their source after the editor's blocks.
   */
  private mountedUnits: number;

  constructor(readonly body: string) {
    this.read = readBody(body);
    this.blocks = this.read.blocks;
    this.hints = this.read.hints;
    this.eol = lineEndOf(body);
    this.mountedUnits = this.read.units.length;
    let index = 0;
    this.read.units.forEach((unit, unitIndex) => {
      for (let count = 0; count < unit.blockCount; count++) {
        this.originals.set(String(this.blocks[index++].id), { unit: unitIndex, node: null });
      }
    });
  }

  /**
   * Shows the block of unit `index` as its source, for a block the editor refuses; the unit is
   * still written back as it was.
   */
  keepAsSource(index: number): void {
    const block = this.blocks[index];
    this.blocks[index] = { id: block.id, type: 'rawMarkdown', props: { source: this.read.units[index].text.replace(/\r\n?/g, '\n') }, children: [] };
  }

  get unitCount(): number {
    return this.read.units.length;
  }

  /** Characters of source of all units, and of those in the editor. */
  get totalChars(): number {
    return this.charsBefore(this.read.units.length);
  }

  get shownChars(): number {
    return this.charsBefore(this.mountedUnits);
  }

  private charsBefore(unit: number): number {
    if (!this.unitChars) {
      this.unitChars = [0];
      for (const current of this.read.units) this.unitChars.push(this.unitChars[this.unitChars.length - 1] + current.text.length + 1);
    }
    return this.unitChars[unit];
  }

  /** The unit a block of the note as read belongs to, or -1. */
  unitOf(id: string): number {
    return this.originals.get(id)?.unit ?? -1;
  }

  /** How many units are in the editor; the rest are written from their source. */
  get mounted(): number {
    return this.mountedUnits;
  }

  /** The blocks of units `from` to `to` (exclusive), in order. */
  blocksOfUnits(from: number, to: number): BlockLike[] {
    return this.blocks.slice(this.firstBlockOf(from), to >= this.read.units.length ? this.blocks.length : this.firstBlockOf(to));
  }

  /** How many units from `from` on make up about `chars` characters of source (at least one). */
  unitsWithin(from: number, chars: number): number {
    const { units } = this.read;
    let count = 0;
    let size = 0;
    while (from + count < units.length && (count === 0 || size + units[from + count].text.length <= chars)) {
      size += units[from + count].text.length + 1;
      count++;
    }
    return count;
  }

  /**
   * Records that only the first `count` units are in the editor (`count` grows as the rest is
   * added). Until all are, a save writes the others from their source after the editor's blocks.
   */
  setMounted(count: number): void {
    this.mountedUnits = Math.max(0, Math.min(count, this.read.units.length));
  }

  /** Whether the block with this id was read from the note (rather than added in the editor). */
  isOriginal(id: string): boolean {
    return this.originals.has(id);
  }

  /** Records the editor's nodes for the blocks as loaded; `nodes` are the top-level nodes in order. */
  bind(nodes: readonly TopNode[]): void {
    for (const node of nodes) {
      const original = this.originals.get(String(node.attrs.id));
      if (original) original.node = node;
    }
  }

  private unchanged(node: TopNode): Original | null {
    const original = this.originals.get(String(node.attrs.id));
    if (!original?.node) return null;
    return original.node === node || original.node.eq(node) ? original : null;
  }

  /**
   * The body for the editor's current top-level nodes. `toBlock` converts a changed node, and
   * `fallback` writes a block kind the writer does not know.
   */
  write(nodes: readonly TopNode[], toBlock: (node: TopNode) => BlockLike, fallback: WriteContext['fallback']): string {
    const { units, separators, leading } = this.read;
    const pieces: Piece[] = [];
    for (let index = 0; index < nodes.length; index++) {
      const original = this.unchanged(nodes[index]);
      const count = original ? units[original.unit].blockCount : 0;
      let whole = original !== null;
      for (let offset = 1; whole && offset < count; offset++) {
        const next = nodes[index + offset] && this.unchanged(nodes[index + offset]);
        whole = next?.unit === original!.unit;
      }
      if (original && whole) {
        pieces.push({ unit: original.unit, from: original.unit, block: null });
        index += count - 1;
      } else {
        const from = this.originals.get(String(nodes[index].attrs.id));
        pieces.push({ unit: -1, from: from && units[from.unit].blockCount === 1 ? from.unit : -1, block: toBlock(nodes[index]) });
      }
    }
    // A new empty paragraph at the end (the editor keeps one to type in) is not text of the note.
    while (pieces.length > 1) {
      const last = pieces[pieces.length - 1];
      if (!last.block || !isNewEmptyParagraph(last.block, this.originals)) break;
      pieces.pop();
    }
    if (pieces.length === 1 && pieces[0].block && isNewEmptyParagraph(pieces[0].block, this.originals)) pieces.pop();
    // The units not in the editor yet follow its blocks, where they will be added.
    for (let unit = this.mountedUnits; unit < units.length; unit++) pieces.push({ unit, from: unit, block: null });

    const context: WriteContext = { hints: this.hints, fallback };
    const blockOf = (piece: Piece): BlockLike => piece.block ?? this.blocks[this.firstBlockOf(piece.unit)];
    let out = '';
    let previous: Piece | null = null;
    for (const piece of pieces) {
      if (previous && piece.block) inheritListStyle(blockOf(previous), piece.block, this.hints);
      if (previous) out += this.separator(previous, piece, blockOf);
      out += piece.block ? this.writeChanged(piece.block, context) : units[piece.unit].text;
      previous = piece;
    }
    // The body ends as it ended: the blank lines and line end after its last unit.
    if (units.length === 0) return out === '' ? leading : out + this.eol;
    return pieces.length === 0 ? leading : leading + out + separators[units.length - 1];
  }

  private firstBlockOf(unit: number): number {
    if (!this.unitStarts) {
      this.unitStarts = [];
      let index = 0;
      for (const current of this.read.units) {
        this.unitStarts.push(index);
        index += current.blockCount;
      }
    }
    return this.unitStarts[unit];
  }

  /**
   * A changed block. When it was read from a unit of its own, the edit is carried into that
   * unit's source: the writer's text for the block as read and as it is now differ only around
   * the edit, and where the writer's text for the block as read matches the source up to that
   * place (or from it to the end), the source is patched there and keeps everything else as
   * written. Otherwise the writer's text is used.
   */
  private writeChanged(block: BlockLike, context: WriteContext): string {
    const written = writeBlock(block, context);
    const original = this.originals.get(String(block.id));
    if (!original || this.read.units[original.unit].blockCount !== 1) return this.toLineEnds(written);
    const raw = this.read.units[original.unit].text;
    const source = raw.replace(/\r\n?/g, '\n');
    const before = writeBlock(this.blocks[this.firstBlockOf(original.unit)], context);
    const change = splice(source, before, written);
    if (!change) return this.toLineEnds(written);
    // The change is made in the unit's own text, whose other lines keep their line ends.
    const rawOffset = rawOffsets(raw);
    return raw.slice(0, rawOffset(change.from)) + this.toLineEnds(change.replacement) + raw.slice(rawOffset(change.to));
  }

  private toLineEnds(text: string): string {
    return this.eol === '\n' ? text : text.replace(/\n/g, this.eol);
  }

  private separator(previous: Piece, next: Piece, blockOf: (piece: Piece) => BlockLike): string {
    const { separators } = this.read;
    if (previous.from >= 0 && next.from === previous.from + 1) return separators[previous.from];
    const needed = lineEnds(defaultSeparator(blockOf(previous), blockOf(next)));
    // The next item of the same list follows on the next line.
    if (needed === 1) return this.eol;
    const candidates: string[] = [];
    if (previous.from >= 0 && previous.from < separators.length - 1) candidates.push(separators[previous.from]);
    if (next.from > 0) candidates.push(separators[next.from - 1]);
    for (const candidate of candidates) if (lineEnds(candidate) >= needed) return candidate;
    return this.eol.repeat(needed);
  }
}

function isNewEmptyParagraph(block: BlockLike, originals: Map<string, Original>): boolean {
  if (originals.has(String(block.id)) || block.type !== 'paragraph') return false;
  const content = Array.isArray(block.content) ? block.content : [];
  const empty = content.every((node) => (node as { type?: string; text?: string }).type === 'text' && !(node as { text?: string }).text);
  return empty && (!Array.isArray(block.children) || block.children.length === 0);
}

type Same = (a: number, b: number) => boolean;

const identical: Same = (a, b) => a === b;
// Where the writer and the source differ only in the emphasis character they use, "*" and "_",
// they still agree on where everything else is.
const alike: Same = (a, b) => a === b || ((a === 42 || a === 95) && (b === 42 || b === 95));

function commonPrefix(a: string, b: string, limit: number, same: Same = identical): number {
  let index = 0;
  while (index < limit && same(a.charCodeAt(index), b.charCodeAt(index))) index++;
  return index;
}

function commonSuffix(a: string, b: string, limit: number, same: Same = identical): number {
  let index = 0;
  while (index < limit && same(a.charCodeAt(a.length - 1 - index), b.charCodeAt(b.length - 1 - index))) index++;
  return index;
}

/**
 * Where the change from `before` to `after` (two writings of one block) goes in `source`, the
 * block's own text: found when the changed stretch lies where `before` and `source` agree; else null.
 */
export function splice(source: string, before: string, after: string): { from: number; to: number; replacement: string } | null {
  const shortest = Math.min(before.length, after.length);
  const head = commonPrefix(before, after, shortest);
  const tail = commonSuffix(before, after, shortest - head);
  const from = head;
  const to = before.length - tail;
  const replacement = after.slice(head, after.length - tail);
  const agreeHead = commonPrefix(before, source, Math.min(before.length, source.length), alike);
  if (to <= agreeHead) return { from, to, replacement };
  const agreeTail = commonSuffix(before, source, Math.min(before.length, source.length), alike);
  if (from >= before.length - agreeTail) {
    const shift = source.length - before.length;
    return { from: from + shift, to: to + shift, replacement };
  }
  return null;
}

/** Maps an offset in the text with LF line ends to the same place in `raw`. */
function rawOffsets(raw: string): (offset: number) => number {
  if (!raw.includes('\r')) return (offset) => offset;
  return (offset) => {
    let normalized = 0;
    let index = 0;
    while (normalized < offset && index < raw.length) {
      if (raw[index] === '\r' && raw[index + 1] === '\n') index++;
      index++;
      normalized++;
    }
    return index;
  };
}

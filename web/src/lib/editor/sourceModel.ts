// The source model of a note's body in the rich view: the units it was read as (each a source
// slice and the block it became) and the separators between them. A save writes the source of
// every unit whose block is unchanged and the Markdown writer's text only for changed or new
// blocks, so untouched text comes back byte for byte and the cost follows the edit. Line ends
// are read as LF and written back in the note's own style.
import type { BlockLike } from './blocknoteEmpty';
import { defaultSeparator, inheritListStyle, tableCellTexts, writeBlock, type WriteContext } from './markdownWriter';
import { BodyReader, splitLines, type BlockHints, type ReadBody } from './markdownReader';
import { lightestForm, patchTableCells, placements, splice, type SourceChange } from './sourceSplice';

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

// A long note's source is read on demand in steps of about this many characters.
const READ_STEP_CHARS = 8_000;

export class SourceModel {
  readonly hints: Map<string, BlockHints>;
  private readonly reader: BodyReader;
  private readonly eol: LineEnd;
  private readonly originals = new Map<string, Original>();
  /** The first block of each unit read so far. */
  private readonly unitStarts: number[] = [];
  /** unitChars[i]: characters of source of the units before unit i (read so far). */
  private readonly unitChars: number[] = [0];
  /**
   * Units from this one on are not in the editor yet (a long note is shown from its start and
   * the rest follows in steps); a save writes them from their source after the editor's blocks.
   */
  private mountedUnits = 0;
  private whole: ReadBody | null = null;

  constructor(readonly body: string) {
    this.reader = new BodyReader(body);
    this.hints = this.reader.hints;
    this.eol = lineEndOf(body);
    this.takeNewUnits();
  }

  /** Records the units the reader has added since the last look. */
  private takeNewUnits(): void {
    const { reader } = this;
    for (let unit = this.unitStarts.length; unit < reader.unitCount; unit++) {
      const first = unit === 0 ? 0 : this.unitStarts[unit - 1] + reader.unit(unit - 1).blockCount;
      this.unitStarts.push(first);
      const { text, blockCount } = reader.unit(unit);
      this.unitChars.push(this.unitChars[unit] + text.length + 1);
      for (let offset = 0; offset < blockCount; offset++) {
        this.originals.set(String(reader.blocks[first + offset].id), { unit, node: null });
      }
    }
  }

  /** Whether the whole note has been read (the rest is read on demand, or by `readMore` when idle). */
  get readComplete(): boolean {
    return this.reader.complete;
  }

  /** Reads about `chars` more characters of the note. */
  readMore(chars: number = READ_STEP_CHARS): void {
    this.reader.readMore(chars);
    this.takeNewUnits();
  }

  readAll(): void {
    this.reader.readAll();
    this.takeNewUnits();
  }

  /** Reads on until at least `count` units are read, or to the end. */
  private ensureUnits(count: number): void {
    while (this.reader.unitCount < count && !this.reader.complete) this.readMore();
  }

  /**
   * Shows the block of unit `index` as its source, for a block the editor refuses; the unit is
   * still written back as it was.
   */
  keepAsSource(index: number): void {
    this.ensureUnits(index + 1);
    const at = this.unitStarts[index];
    const block = this.reader.blocks[at];
    this.reader.blocks[at] = { id: block.id, type: 'rawMarkdown', props: {}, content: this.reader.unit(index).text.replace(/\r\n?/g, '\n'), children: [] };
  }

  /** Units read so far (all of them once `readComplete`). */
  get unitCount(): number {
    return this.reader.unitCount;
  }

  /** Whether every unit of the note is in the editor. */
  get allMounted(): boolean {
    this.ensureUnits(this.mountedUnits + 1);
    return this.mountedUnits >= this.reader.unitCount;
  }

  /** Characters of source of the whole note (about, until it is all read), and of those in the editor. */
  get totalChars(): number {
    const read = this.unitChars[this.reader.unitCount];
    const unread = this.reader.unreadChars;
    // The unread source counts its blank lines, which units do not: it is scaled as the read part was.
    const consumed = this.body.length - unread;
    return read + (consumed > 0 ? Math.round((unread * read) / consumed) : unread);
  }

  get shownChars(): number {
    return this.unitChars[Math.min(this.mountedUnits, this.reader.unitCount)];
  }

  /** The unit a block of the note as read belongs to, or -1. */
  unitOf(id: string): number {
    if (!this.originals.has(id) && !this.reader.complete) this.readAll();
    return this.originals.get(id)?.unit ?? -1;
  }

  /** How many units are in the editor; the rest are written from their source. */
  get mounted(): number {
    return this.mountedUnits;
  }

  /** The blocks of units `from` to `to` (exclusive; as far as there are units), in order. */
  blocksOfUnits(from: number, to: number): BlockLike[] {
    this.ensureUnits(to);
    const { blocks } = this.reader;
    const count = this.reader.unitCount;
    return blocks.slice(from >= count ? blocks.length : this.unitStarts[from], to >= count ? blocks.length : this.unitStarts[to]);
  }

  /** How many units from `from` on make up about `chars` characters of source (at least one, unless there is none). */
  unitsWithin(from: number, chars: number): number {
    let count = 0;
    let size = 0;
    for (;;) {
      this.ensureUnits(from + count + 1);
      if (from + count >= this.reader.unitCount) return count;
      const length = this.reader.unit(from + count).text.length;
      if (count > 0 && size + length > chars) return count;
      size += length + 1;
      count++;
    }
  }

  /**
   * Records that only the first `count` units are in the editor (`count` grows as the rest is
   * added). Until all are, a save writes the others from their source after the editor's blocks.
   */
  setMounted(count: number): void {
    this.ensureUnits(count);
    this.mountedUnits = Math.max(0, Math.min(count, this.reader.unitCount));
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
    // The units not read yet are written from their source too: everything is read first.
    const { units, separators, leading } = this.wholeRead();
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

    const context: WriteContext = { hints: this.hints, fallback, bullet: this.bullet(), references: this.reader.linkReferences };
    this.lighteningLeft = LIGHTENED_PER_SAVE;
    const blockOf = (piece: Piece): BlockLike => piece.block ?? this.reader.blocks[this.firstBlockOf(piece.unit)];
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

  private noteBullet: string | undefined;

  /** The bullet of the note's first bullet list ("-" when it has none). */
  private bullet(): string {
    if (this.noteBullet === undefined) {
      const { blocks } = this.wholeRead();
      const first = blocks.find((block) => (block.type === 'bulletListItem' || block.type === 'checkListItem') && this.hints.get(String(block.id))?.marker);
      this.noteBullet = first ? this.hints.get(String(first.id))!.marker! : '-';
    }
    return this.noteBullet;
  }

  /** The whole note as read (reading the rest first when needed). */
  private wholeRead(): ReadBody {
    if (!this.whole) {
      this.readAll();
      this.whole = this.reader.result();
    }
    return this.whole;
  }

  private firstBlockOf(unit: number): number {
    this.ensureUnits(unit + 1);
    return this.unitStarts[unit];
  }

  /**
   * A changed block. When it was read from a unit of its own, the edit is carried into that
   * unit's source: the writer's text for the block as read and as it is now differ only around
   * the edit, the writer's text as read is aligned with the source, and the source is patched
   * at the aligned place, keeping everything else as written. A patched block of text is read
   * again and kept only when it reads back as the editor shows it. Otherwise the writer's text
   * is used.
   */
  private writeChanged(block: BlockLike, context: WriteContext): string {
    const whole = () => this.toLineEnds(this.lightened(block, writeBlock(block, context), context));
    const original = this.originals.get(String(block.id));
    if (!original || this.wholeRead().units[original.unit].blockCount !== 1) return whole();
    // The edit is placed by the writer's plain forms of links, which an edited link keeps; the
    // short forms the note uses ("[text]", "<address>") are for blocks written whole.
    const plain: WriteContext = { ...context, references: undefined };
    const written = writeBlock(block, plain);
    const unit = this.wholeRead().units[original.unit];
    const raw = unit.text;
    const read = this.reader.blocks[this.firstBlockOf(original.unit)];
    const nested = this.patchNested(raw, unit.start, read, block, plain);
    // Kept when it reads back as the editor shows the item, or when the writer's text would not either.
    if (nested !== null && (this.readBack(nested.replace(/\r\n?/g, '\n'), plain) === written || this.readBack(written, plain) !== written)) return nested;
    const source = raw.replace(/\r\n?/g, '\n');
    const change = this.placeChange(source, read, block, written, plain);
    if (!change) return whole();
    // The change is made in the unit's own text, whose other lines keep their line ends.
    const rawOffset = rawOffsets(raw);
    return raw.slice(0, rawOffset(change.from)) + this.toLineEnds(change.replacement) + raw.slice(rawOffset(change.to));
  }

  /**
   * Where the edit goes in the unit's source (`source`, with LF line ends) and what it writes
   * there: the edited stretch in as few escapes as still read back as the editor's content. Null
   * when the writer's text for the whole block is the better choice.
   */
  private placeChange(source: string, read: BlockLike, now: BlockLike, written: string, context: WriteContext): SourceChange | null {
    if (read.type === 'table' && now.type === 'table') {
      const [was, is] = [tableCellTexts(read, context.references), tableCellTexts(now, context.references)];
      const sameShape = was.alignments === is.alignments && was.cells.length === is.cells.length && was.cells.every((row, index) => row.length === is.cells[index].length);
      const cells = sameShape ? patchTableCells(source, was.cells, is.cells) : null;
      if (cells !== null && this.readBack(cells, context) === written) return { from: 0, to: source.length, replacement: cells };
    }
    const changes = placements(source, writeBlock(read, context), written);
    const change = changes[0] ?? null;
    if (!change || !CHECKED_TYPES.has(String(now.type))) return change;
    const followed = writeBlock(followAutolinks(read, now), context);
    // What the writer's own text reads back as: white space at the block's edges is lost either way.
    const meant = this.readBack(written, context);
    for (const { from, to, replacement } of changes) {
      const readsRight = (text: string) => {
        const back = this.readBack(source.slice(0, from) + text + source.slice(to), context);
        return back === written || back === followed || (back !== null && back === meant);
      };
      const lightest = lightestForm(replacement, readsRight);
      if (lightest !== null) return { from, to, replacement: lightest };
    }
    // The text of a collapsed or shortcut reference link is its label too: the edited link
    // keeps its definition by naming it after the new text ("[text][label]").
    for (const { from, to, replacement } of changes) {
      const link = shortReferenceAround(source, from, to);
      if (!link) continue;
      const label = `[${source.slice(link.open + 1, link.close)}]`;
      const named = source.slice(0, link.close + 1) + label + source.slice(link.end);
      const readsRight = (text: string) => this.readBack(named.slice(0, from) + text + named.slice(to), context) === written;
      const lightest = lightestForm(replacement, readsRight);
      if (lightest !== null) return { from: 0, to: source.length, replacement: named.slice(0, from) + lightest + named.slice(to) };
    }
    // The writer's text is taken when the patched source would not read back as the editor shows
    // it and the writer's text does.
    return meant !== null ? null : change;
  }

  /**
   * The writer's text of a block written whole (a new block, such as the second half of a split
   * paragraph, or one whose source could not take the edit) with only the escapes it needs to
   * read back the same: brackets, stars and underscores carried over from the note stay as the
   * user wrote them.
   */
  private lightened(block: BlockLike, written: string, context: WriteContext): string {
    if (!CHECKED_TYPES.has(String(block.type)) || !written.includes('\\')) return written;
    // Each save writes every new block again: a block written as before costs no reading.
    const known = this.lightenedTexts.get(written);
    if (known !== undefined) return known;
    // A save of a great many new blocks (a long paste) writes the rest as the writer does, and
    // keeps that, so that later saves write them the same.
    if (this.lighteningLeft <= 0) {
      this.lightenedTexts.set(written, written);
      return written;
    }
    this.lighteningLeft--;
    // Judged against what the writer's own text reads back as, which may lose white space at the
    // block's edges that no escape would keep.
    const meant = this.readBack(written, context);
    const lightest = meant === null ? written : (lightestForm(written, (text) => this.readBack(text, context) === meant) ?? written);
    if (this.lightenedTexts.size >= LIGHTENED_KEPT) this.lightenedTexts.clear();
    this.lightenedTexts.set(written, lightest);
    return lightest;
  }

  private readonly lightenedTexts = new Map<string, string>();
  private lighteningLeft = 0;

  /** The writer's text for `text` read again as one block of this note, or null when it is not one block. */
  private readBack(text: string, context: WriteContext): string | null {
    const alone = new BodyReader(text, this.reader.linkReferences);
    alone.readAll();
    if (alone.blocks.length !== 1) return null;
    return writeBlock(alone.blocks[0], { hints: alone.hints, fallback: context.fallback, references: context.references });
  }

  /**
   * A list item whose own text is unchanged and whose edits lie in blocks nested in it (a fence,
   * a raw block, a sub-item): only the lines of those blocks are rewritten, in their own
   * indentation, so the item keeps its spacing and the list its tightness. Null when the
   * change is elsewhere.
   */
  private patchNested(raw: string, start: number, read: BlockLike, now: BlockLike, context: WriteContext): string | null {
    const lines = splitLines(raw);
    const edits: Edit[] = [];
    if (!this.nestedEdits(lines, start, read, now, context, edits) || edits.length === 0) return null;
    for (const edit of edits.sort((a, b) => b.from - a.from)) lines.splice(edit.from, edit.to - edit.from, ...edit.lines);
    return lines.join('');
  }

  private nestedEdits(lines: string[], start: number, read: BlockLike, now: BlockLike, context: WriteContext, edits: Edit[]): boolean {
    const readChildren = Array.isArray(read.children) ? read.children : [];
    const nowChildren = Array.isArray(now.children) ? now.children : [];
    if (readChildren.length === 0 || readChildren.length !== nowChildren.length) return false;
    if (readChildren.some((child, index) => String(child.id) !== String(nowChildren[index].id))) return false;
    if (writeBlock({ ...read, children: [] }, context) !== writeBlock({ ...now, children: [] }, context)) return false;
    for (let index = 0; index < readChildren.length; index++) {
      const before = writeBlock(readChildren[index], context);
      const after = writeBlock(nowChildren[index], context);
      if (before === after || this.nestedEdits(lines, start, readChildren[index], nowChildren[index], context, edits)) continue;
      const span = context.hints.get(String(readChildren[index].id))?.lines;
      if (!span) return false;
      const from = span[0] - start;
      let to = Math.min(span[1] - start, lines.length);
      while (to > from && /^[ \t]*(\r\n|\r|\n)?$/.test(lines[to - 1])) to--;
      if (from < 0 || to <= from) return false;
      edits.push({ from, to, lines: this.rewriteLines(lines.slice(from, to), before, after) });
    }
    return true;
  }

  /**
   * The source lines of a nested block (with their indentation and line ends) after its text
   * went from `before` to `after` (two writings of it): the lines that did not change keep
   * their bytes, the others are written in the block's indentation.
   */
  private rewriteLines(own: string[], before: string, after: string): string[] {
    const pad = /^[ \t]*/.exec(own[0])![0];
    const ending = (line: string) => /(\r\n|\r|\n)$/.exec(line)?.[0] ?? '';
    const texts = own.map((line) => {
      const content = line.slice(0, line.length - ending(line).length);
      return content.startsWith(pad) ? content.slice(pad.length) : content.replace(/^[ \t]+/, '');
    });
    const source = texts.join('\n');
    const change = splice(source, before, after);
    const wanted = (change ? source.slice(0, change.from) + change.replacement + source.slice(change.to) : after).split('\n');
    const shortest = Math.min(texts.length, wanted.length);
    let head = 0;
    while (head < shortest && texts[head] === wanted[head]) head++;
    let tail = 0;
    while (tail < shortest - head && texts[texts.length - 1 - tail] === wanted[wanted.length - 1 - tail]) tail++;
    const out = own.slice(0, head);
    for (let index = head; index < wanted.length - tail; index++) {
      const last = index === wanted.length - 1;
      const lineEnd = last ? ending(own[own.length - 1]) : ending(own[index] ?? '') || this.eol;
      out.push((wanted[index] === '' ? '' : pad + wanted[index]) + lineEnd);
    }
    return out.concat(own.slice(own.length - tail));
  }

  private toLineEnds(text: string): string {
    return this.eol === '\n' ? text : text.replace(/\n/g, this.eol);
  }

  /** Whether the piece is a block read from a unit of its own and now of another kind. */
  private kindChanged(piece: Piece): boolean {
    return piece.block !== null && piece.from >= 0 && this.reader.blocks[this.firstBlockOf(piece.from)].type !== piece.block.type;
  }

  private separator(previous: Piece, next: Piece, blockOf: (piece: Piece) => BlockLike): string {
    const { separators } = this.wholeRead();
    const needed = lineEnds(defaultSeparator(blockOf(previous), blockOf(next)));
    if (previous.from >= 0 && next.from === previous.from + 1) {
      const kept = separators[previous.from];
      // A block turned into another kind may need the blank line its old kind did without: a
      // list item turned paragraph after a single line end would read as more of the item above.
      if (lineEnds(kept) >= needed || (!this.kindChanged(previous) && !this.kindChanged(next))) return kept;
      return this.eol.repeat(needed);
    }
    // The next item of the same list follows on the next line.
    if (needed === 1) return this.eol;
    const candidates: string[] = [];
    if (previous.from >= 0 && previous.from < separators.length - 1) candidates.push(separators[previous.from]);
    if (next.from > 0) candidates.push(separators[next.from - 1]);
    for (const candidate of candidates) if (lineEnds(candidate) >= needed) return candidate;
    return this.eol.repeat(needed);
  }
}

// How many blocks written whole keep their lightest form between saves, and how many new ones a
// save looks for it (each costs a few readings of the block).
const LIGHTENED_KEPT = 20_000;
const LIGHTENED_PER_SAVE = 400;

// Blocks of text whose patched source is read again before it is kept.
const CHECKED_TYPES = new Set(['paragraph', 'heading', 'bulletListItem', 'numberedListItem', 'checkListItem', 'quote', 'table']);

type InlineNode = Record<string, unknown>;

function linksOf(block: BlockLike): InlineNode[] {
  const links: InlineNode[] = [];
  const visit = (nodes: unknown) => {
    if (!Array.isArray(nodes)) return;
    for (const node of nodes as InlineNode[]) if (node?.type === 'link') links.push(node);
  };
  const content = block.content as { rows?: Array<{ cells?: Array<{ content?: unknown } | unknown[]> }> } | unknown[] | undefined;
  if (Array.isArray(content)) visit(content);
  else for (const row of content?.rows ?? []) for (const cell of row.cells ?? []) visit(Array.isArray(cell) ? cell : cell.content);
  return links;
}

const linkText = (link: InlineNode) => ((link.content as InlineNode[]) ?? []).map((node) => String(node.text ?? '')).join('');

/**
 * The block as it is now, each autolink whose text was edited pointing to its new text: an
 * autolink's text is its address, so the patched source reads back that way.
 */
function followAutolinks(read: BlockLike, now: BlockLike): BlockLike {
  const before = linksOf(read);
  const copy = structuredClone(now);
  const after = linksOf(copy);
  if (before.length !== after.length) return now;
  before.forEach((link, index) => {
    const href = String(link.href ?? '');
    const [was, is] = [linkText(link), linkText(after[index])];
    if (link.autolink === true && after[index].href === href && was !== is && href.endsWith(was)) {
      after[index].href = href.slice(0, href.length - was.length) + is;
    }
  });
  return copy;
}

/**
 * The collapsed ("[label][]") or shortcut ("[label]") reference whose text holds the stretch
 * [from, to) of the source: its brackets and where it ends. Null when there is none.
 */
function shortReferenceAround(source: string, from: number, to: number): { open: number; close: number; end: number } | null {
  const open = source.lastIndexOf('[', from - 1);
  const close = source.indexOf(']', to);
  if (open < 0 || close < 0 || /[[\]\n]/.test(source.slice(open + 1, close))) return null;
  const collapsed = source.startsWith('[]', close + 1);
  if (!collapsed && /^[[(]/.test(source.charAt(close + 1))) return null;
  return { open, close, end: close + 1 + (collapsed ? 2 : 0) };
}

function isNewEmptyParagraph(block: BlockLike, originals: Map<string, Original>): boolean {
  if (originals.has(String(block.id)) || block.type !== 'paragraph') return false;
  const content = Array.isArray(block.content) ? block.content : [];
  const empty = content.every((node) => (node as { type?: string; text?: string }).type === 'text' && !(node as { text?: string }).text);
  return empty && (!Array.isArray(block.children) || block.children.length === 0);
}

/** Lines [from, to) of a unit's source replaced by `lines`. */
interface Edit {
  from: number;
  to: number;
  lines: string[];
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

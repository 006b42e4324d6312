// Find in the rich view: the rendered text under the library's editable element, painted with
// the web view's named highlights so that the document itself never changes.
//
// A long note shows its first screens and adds the rest as it is scrolled to. Its units not in
// the page yet are searched in the text they will show (worked out from the note as read), so
// the count covers the whole note; moving to a match among them adds the note down to it first.
//
// Every match is counted, but only those in and around the visible part of the note are handed
// to the web view, which walks every registered range for every text it paints: a query matching
// tens of thousands of times in a large note would otherwise cost seconds per frame. Scrolling
// paints the matches that come into view.
import type { BlockLike } from '../blocknoteEmpty';
import { PageText, rangeOf, type NodeMatch, type PagePiece } from './domFind';
import { ACTIVE_HIGHLIGHT, addToHighlight, clearFindHighlights, MATCH_HIGHLIGHT, paintHighlight } from './highlights';
import { PAINTED_MARK, SEARCHED_MARK, WARM_UP_NEEDLE, type FindEngine, type FindEngineHost } from './engine';
import { foldCase } from './matches';
import { JoinedPieces, MatchList, TextPiece } from './textRuns';
import { renderedRuns } from './renderedText';

/**
 * A match found while typing that lies further below the page than this is moved to by adding
 * the note down to it in tasks: adding a long part of a note at once keeps the window, the find
 * field included, from answering for seconds. A newer query or move drops the adding.
 */
const NEAR_CHARS = 64 * 1024;
/** How long after a query's marks are shown those just outside the view are added. */
const WIDEN_AFTER_MS = 150;

/** The units of a long note the rich view has not put into the page yet. */
export interface UnshownUnits {
  /** Units of the note as read. */
  readonly unitCount: number;
  /** Units from this one on are not in the page yet. */
  readonly mountedUnits: number;
  /** The blocks unit `unit` was read as. */
  blocksOfUnit(unit: number): readonly BlockLike[];
  /** Puts the units up to and including `unit` into the page. */
  showUnitsUpTo(unit: number): void;
  /** The same in tasks, the window answering meanwhile, then runs `then`; returns what drops it. */
  showUnitsUpToThen?(unit: number, then: () => void): () => void;
  /** Puts a block of the page left out of it (far from the view) back in. */
  revealFar?(element: Node): void;
}

export class RichFindEngine implements FindEngine {
  private query = '';
  private needle = '';
  private readonly page: PageText;
  /** The page's pieces the matches in `shown` point into. */
  private searched: readonly PagePiece[] = [];
  /** Matches in the page, by piece of `searched`. */
  private readonly shown = new MatchList();
  /** Matches in the units not in the page yet, by unit; they follow the page's in order. */
  private readonly unshown = new MatchList();
  /** The page's pieces as one text, for the pieces it was joined from. */
  private pageText: { from: readonly PagePiece[]; joined: JoinedPieces } | null = null;
  /**
   * The units not in the page when find first needed them, from `first` on, as one text; a
   * unit's text never changes until it is added to the page, where it is searched instead.
   */
  private unitText: { first: number; joined: JoinedPieces } | null = null;
  private frame = 0;
  private repaintFrame = 0;
  /** Adds the matches just outside the view once a key's frame is shown. */
  private widenTimer: ReturnType<typeof setTimeout> | null = null;
  /** Drops the jump waiting for the note to be added down to its match; a newer move calls it. */
  private dropJump: (() => void) | null = null;
  private moveAfterScan = true;
  /** The match last moved to, in the list of which scan: the store asks again after a scan. */
  private scans = 0;
  private moved = { index: -1, scan: -1 };
  /** Set while the scan that follows an edit is being reported. */
  private settling = false;

  constructor(
    root: HTMLElement,
    private readonly host: FindEngineHost,
    private readonly rest: UnshownUnits | null = null
  ) {
    this.page = new PageText(root, () => {
      if (this.query !== '') this.schedule();
    });
    // Scroll events do not bubble; a capturing listener hears the scrolling of any ancestor.
    document.addEventListener('scroll', this.onScroll, true);
  }

  private get count(): number {
    return this.shown.length + this.unshown.length;
  }

  scan(query: string): void {
    if (query !== this.query) this.moveAfterScan = true;
    this.query = query;
    this.needle = foldCase(query).text;
    this.stopJump();
    if (query === '') {
      this.cancel();
      this.forget();
      this.host.report(0);
      return;
    }
    this.schedule();
  }

  moveTo(index: number): void {
    if (this.moved.index === index && this.moved.scan === this.scans) return;
    this.moved = { index, scan: this.scans };
    this.stopJump();
    if (this.settling) {
      this.paintActive(index);
      this.paintVisible();
      return;
    }
    if (index >= this.shown.length && index < this.count && this.rest) {
      this.jumpTo(index, this.unshown.piece(index - this.shown.length));
      return;
    }
    this.show(index);
  }

  /** Marks match `index` of the page as the current one and scrolls it to the middle. */
  private show(index: number): void {
    const piece = index >= 0 && index < this.shown.length ? this.searched[this.shown.piece(index)] : null;
    if (piece?.far && this.rest?.revealFar) {
      // A block far from the view is put into the page first; its text, and so every match's
      // position in the list, is the same there.
      this.rest.revealFar(piece.owner);
      this.search();
      this.moved = { index, scan: this.scans };
    }
    const span = this.spanOf(index);
    this.paintActive(index);
    span?.node.parentElement?.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
    this.paintVisible();
  }

  /**
   * Shows match `index`, in unit `unit` not in the page yet: the note is added down to that unit
   * and searched again, and the same position then names a match in the page. Adding blocks
   * costs tens of milliseconds per kilobyte; it is done in one step all the same, as adding in
   * smaller steps costs far more in all (each step costs more the longer the page already is).
   */
  private jumpTo(index: number, unit: number): void {
    try {
      this.rest!.showUnitsUpTo(unit);
    } catch (failure) {
      console.error('[Editor] adding the note down to a match failed', failure);
    }
    this.search();
    this.moved = { index, scan: this.scans };
    this.host.report(this.count);
    this.show(index);
  }

  /** The move that follows a new query: to a match far below, the note is added in tasks. */
  private moveAfterTyping(index: number): void {
    const rest = this.rest;
    if (!rest?.showUnitsUpToThen || index < this.shown.length || index >= this.count) {
      this.moveTo(index);
      return;
    }
    const unit = this.unshown.piece(index - this.shown.length);
    let chars = 0;
    for (let at = rest.mountedUnits; at < unit && chars <= NEAR_CHARS; at += 1) chars += this.unitLength(at);
    if (chars <= NEAR_CHARS) {
      this.moveTo(index);
      return;
    }
    this.moved = { index, scan: this.scans };
    this.stopJump();
    this.paintActive(index);
    this.paintVisible();
    let dropped = false;
    let drop: (() => void) | null = null;
    this.dropJump = () => {
      dropped = true;
      drop?.();
    };
    drop = rest.showUnitsUpToThen(unit, () => {
      if (dropped) return;
      this.dropJump = null;
      this.jumpTo(index, unit);
    });
  }

  private stopJump(): void {
    const drop = this.dropJump;
    this.dropJump = null;
    drop?.();
  }

  /** The length of the text unit `unit` shows, as known from the units not in the page. */
  private unitLength(unit: number): number {
    const units = this.unitText;
    return units && unit >= units.first ? units.joined.pieces[unit - units.first].length : 0;
  }

  /** Reads the rendered text, and that of the units not shown, ahead of the first query. */
  prepare(): void {
    this.page.refresh();
    // One search thrown away, so that the first key's runs compiled.
    const units = this.unitsJoined();
    units?.joined.search(WARM_UP_NEEDLE, new MatchList());
    // Registering a highlight has the web view look at all the text it paints; changing the
    // ranges of one registered already repaints only those. The first key finds them here.
    if (this.query === '') {
      paintHighlight(MATCH_HIGHLIGHT, []);
      paintHighlight(ACTIVE_HIGHLIGHT, []);
    }
  }

  destroy(): void {
    this.stopJump();
    this.cancel();
    this.page.disconnect();
    document.removeEventListener('scroll', this.onScroll, true);
    this.forget();
  }

  /** One frame later, so the library has drawn its latest text; a newer scan replaces it. */
  private schedule(): void {
    this.cancel();
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.run();
    });
  }

  /** Finds the query in the page as it is now and in every unit not in it yet. */
  private search(): void {
    this.page.refresh();
    const pieces = this.page.pieces;
    if (this.pageText?.from !== pieces) this.pageText = { from: pieces, joined: new JoinedPieces(pieces.map((piece) => piece.text)) };
    this.searched = pieces;
    this.shown.clear();
    this.unshown.clear();
    this.pageText.joined.search(this.needle, this.shown);
    const units = this.unitsJoined();
    if (units) units.joined.search(this.needle, this.unshown, this.rest!.mountedUnits - units.first, units.first);
    this.scans += 1;
  }

  private unitsJoined(): { first: number; joined: JoinedPieces } | null {
    const rest = this.rest;
    if (!rest || rest.mountedUnits >= rest.unitCount) return null;
    if (!this.unitText || this.unitText.first > rest.mountedUnits) {
      const first = rest.mountedUnits;
      const texts: TextPiece[] = [];
      for (let unit = first; unit < rest.unitCount; unit += 1) texts.push(new TextPiece(renderedRuns(rest.blocksOfUnit(unit))));
      this.unitText = { first, joined: new JoinedPieces(texts) };
    }
    return this.unitText;
  }

  private run(): void {
    this.search();
    performance.mark(SEARCHED_MARK);
    // A scan after an edit keeps the view where the user is typing, even when the store answers
    // the new count by making another match current.
    this.settling = !this.moveAfterScan;
    this.host.report(this.count);
    queueMicrotask(() => (this.settling = false));
    const active = this.host.activeIndex();
    if (this.moveAfterScan) {
      this.moveAfterScan = false;
      this.moveAfterTyping(active);
    } else {
      this.paintActive(active);
      this.paintVisible();
    }
    performance.mark(PAINTED_MARK);
  }

  /** The text node and offsets of match `index` when it is in the page, else null. */
  private spanOf(index: number): NodeMatch | null {
    if (index < 0 || index >= this.shown.length) return null;
    const piece = this.searched[this.shown.piece(index)];
    if (piece.far) return null;
    const start = this.shown.start(index);
    const run = piece.text.runAt(start);
    const base = piece.text.starts[run];
    const node = piece.nodes[run];
    // The text may have changed since the scan; the next scan puts the marks right.
    const length = node.data.length;
    return { node, start: Math.min(start - base, length), end: Math.min(this.shown.end(index) - base, length) };
  }

  /**
   * Registers the matches of the visible part, and a little later those within a quarter of a
   * screen above and below it: the web view pays for every registered range with every text it
   * paints, so a key paints only what can be seen.
   */
  private paintVisible(): void {
    this.stopWiden();
    const painted = this.paintWindow(0);
    if (!painted) return;
    this.widenTimer = setTimeout(() => {
      this.widenTimer = null;
      const wider = this.matchWindow(window.innerHeight / 4);
      const ranges = [...this.rangesOf(wider.from, painted.from), ...this.rangesOf(Math.max(painted.to, wider.from), wider.to)];
      addToHighlight(MATCH_HIGHLIGHT, ranges);
    }, WIDEN_AFTER_MS);
  }

  /** Registers the matches within `margin` pixels above and below the visible part; returns their positions. */
  private paintWindow(margin: number): { from: number; to: number } | null {
    if (this.shown.length === 0) {
      paintHighlight(MATCH_HIGHLIGHT, []);
      return null;
    }
    const found = this.matchWindow(margin);
    paintHighlight(MATCH_HIGHLIGHT, this.rangesOf(found.from, found.to));
    return found;
  }

  /** Ranges over the matches from `from` to `to` that are in the page (a far block's have none). */
  private rangesOf(from: number, to: number): AbstractRange[] {
    const ranges: AbstractRange[] = [];
    for (let index = from; index < to; index += 1) {
      const span = this.spanOf(index);
      if (span) ranges.push(rangeOf(span));
    }
    return ranges;
  }

  /** The positions of the page's matches within `margin` pixels above and below the visible part. */
  private matchWindow(margin: number): { from: number; to: number } {
    const count = this.shown.length;
    const height = window.innerHeight;
    const range = document.createRange();
    const rectOf = (index: number) => {
      const span = this.spanOf(index);
      // A block left out of the page stands where its box is.
      if (!span) return (this.searched[this.shown.piece(index)].owner as Element).getBoundingClientRect();
      range.setStart(span.node, span.start);
      range.setEnd(span.node, span.end);
      return range.getBoundingClientRect();
    };
    // Matches come in document order, which is top to bottom: the first one near the view is
    // found by halving. Text that is not laid out (an empty rectangle) counts as above the view.
    let low = 0;
    let high = count;
    while (low < high) {
      const middle = (low + high) >> 1;
      const rect = rectOf(middle);
      if (rect.bottom < -margin || (rect.width === 0 && rect.height === 0)) low = middle + 1;
      else high = middle;
    }
    let to = low;
    while (to < count && rectOf(to).top <= height + margin) to += 1;
    return { from: low, to };
  }

  private stopWiden(): void {
    if (this.widenTimer !== null) clearTimeout(this.widenTimer);
    this.widenTimer = null;
  }

  private paintActive(index: number): void {
    const span = this.spanOf(index);
    paintHighlight(ACTIVE_HIGHLIGHT, span ? [rangeOf(span)] : []);
  }

  private readonly onScroll = (): void => {
    if (this.repaintFrame || this.shown.length === 0) return;
    this.repaintFrame = requestAnimationFrame(() => {
      this.repaintFrame = 0;
      this.stopWiden();
      this.paintWindow(window.innerHeight / 4);
    });
  };

  private cancel(): void {
    this.stopWiden();
    if (this.frame) cancelAnimationFrame(this.frame);
    if (this.repaintFrame) cancelAnimationFrame(this.repaintFrame);
    this.frame = 0;
    this.repaintFrame = 0;
  }

  private forget(): void {
    this.shown.clear();
    this.unshown.clear();
    this.searched = [];
    clearFindHighlights();
  }
}

// Find in the rich view: the rendered text under the library's editable element, painted with
// the web view's named highlights so that the document itself never changes.
//
// Every match is counted, but only those in and around the visible part of the note are handed
// to the web view, which walks every registered range while it paints: a query matching tens of
// thousands of times in a large note would otherwise cost seconds per frame. Scrolling paints
// the matches that come into view.
import { DomTextIndex, rangeOf, type NodeMatch } from './domFind';
import { ACTIVE_HIGHLIGHT, clearFindHighlights, MATCH_HIGHLIGHT, paintHighlight } from './highlights';
import { PAINTED_MARK, type FindEngine, type FindEngineHost } from './engine';

export class RichFindEngine implements FindEngine {
  private query = '';
  private matches: NodeMatch[] = [];
  /** Folded text of the rendered document, dropped whenever the library changes the page. */
  private index: DomTextIndex | null = null;
  private frame = 0;
  private repaintFrame = 0;
  private readonly observer: MutationObserver;
  private moveAfterScan = true;
  /** The match last moved to, in the list of which scan: the store asks again after a scan. */
  private scans = 0;
  private moved = { index: -1, scan: -1 };
  /** Set while the scan that follows an edit is being reported. */
  private settling = false;

  constructor(
    private readonly root: HTMLElement,
    private readonly host: FindEngineHost
  ) {
    this.observer = new MutationObserver(() => {
      this.index = null;
      if (this.query !== '') this.schedule();
    });
    this.observer.observe(root, { childList: true, characterData: true, subtree: true });
    // Scroll events do not bubble; a capturing listener hears the scrolling of any ancestor.
    document.addEventListener('scroll', this.onScroll, true);
  }

  scan(query: string): void {
    if (query !== this.query) this.moveAfterScan = true;
    this.query = query;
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
    const match = this.matches[index];
    this.paintActive(index);
    if (this.settling) {
      this.paintVisible();
      return;
    }
    match?.node.parentElement?.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
    this.paintVisible();
  }

  /** Reads the rendered text ahead of the first query (when find is opened). */
  prepare(): void {
    this.index ??= new DomTextIndex(this.root);
  }

  destroy(): void {
    this.cancel();
    this.observer.disconnect();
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

  private run(): void {
    this.index ??= new DomTextIndex(this.root);
    this.matches = this.index.search(this.query);
    this.scans += 1;
    // A scan after an edit keeps the view where the user is typing, even when the store answers
    // the new count by making another match current.
    this.settling = !this.moveAfterScan;
    this.host.report(this.matches.length);
    queueMicrotask(() => (this.settling = false));
    const active = this.host.activeIndex();
    if (this.moveAfterScan) {
      this.moveAfterScan = false;
      this.moveTo(active);
    } else {
      this.paintActive(active);
      this.paintVisible();
    }
    performance.mark(PAINTED_MARK);
  }

  /** Registers the matches within a screen's height above and below the visible part. */
  private paintVisible(): void {
    const matches = this.matches;
    if (matches.length === 0) {
      paintHighlight(MATCH_HIGHLIGHT, []);
      return;
    }
    const height = window.innerHeight;
    const range = document.createRange();
    const rectOf = (match: NodeMatch) => {
      range.setStart(match.node, match.start);
      range.setEnd(match.node, match.end);
      return range.getBoundingClientRect();
    };
    // Matches come in document order, which is top to bottom: the first one near the view is
    // found by halving. Text that is not laid out (an empty rectangle) counts as above the view.
    let low = 0;
    let high = matches.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      const rect = rectOf(matches[middle]);
      if (rect.bottom < -height || (rect.width === 0 && rect.height === 0)) low = middle + 1;
      else high = middle;
    }
    const ranges: AbstractRange[] = [];
    for (let index = low; index < matches.length; index += 1) {
      if (rectOf(matches[index]).top > 2 * height) break;
      ranges.push(rangeOf(matches[index]));
    }
    paintHighlight(MATCH_HIGHLIGHT, ranges);
  }

  private paintActive(index: number): void {
    const match = this.matches[index];
    paintHighlight(ACTIVE_HIGHLIGHT, match ? [rangeOf(match)] : []);
  }

  private readonly onScroll = (): void => {
    if (this.repaintFrame || this.matches.length === 0) return;
    this.repaintFrame = requestAnimationFrame(() => {
      this.repaintFrame = 0;
      this.paintVisible();
    });
  };

  private cancel(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    if (this.repaintFrame) cancelAnimationFrame(this.repaintFrame);
    this.frame = 0;
    this.repaintFrame = 0;
  }

  private forget(): void {
    this.matches = [];
    clearFindHighlights();
  }
}

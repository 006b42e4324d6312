// Find in the rich view: the rendered text under the library's editable element, painted with
// the web view's named highlights so that the document itself never changes.
import { DomTextIndex, rangeOf, type NodeMatch } from './domFind';
import { ACTIVE_HIGHLIGHT, clearFindHighlights, MATCH_HIGHLIGHT, paintHighlight } from './highlights';
import type { FindEngine, FindEngineHost } from './engine';

export class RichFindEngine implements FindEngine {
  private query = '';
  private matches: NodeMatch[] = [];
  private ranges: AbstractRange[] = [];
  /** Folded text of the rendered document, dropped whenever the library changes the page. */
  private index: DomTextIndex | null = null;
  private frame = 0;
  private readonly observer: MutationObserver;
  private moveAfterScan = true;

  constructor(
    private readonly root: HTMLElement,
    private readonly host: FindEngineHost
  ) {
    this.observer = new MutationObserver(() => {
      this.index = null;
      if (this.query !== '') this.schedule();
    });
    this.observer.observe(root, { childList: true, characterData: true, subtree: true });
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
    const range = this.paintActive(index);
    if (!range) return;
    const element = range.startContainer.parentElement;
    element?.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
  }

  destroy(): void {
    this.cancel();
    this.observer.disconnect();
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
    this.ranges = this.matches.map(rangeOf);
    paintHighlight(MATCH_HIGHLIGHT, this.ranges);
    this.host.report(this.matches.length);
    const active = this.host.activeIndex();
    if (this.moveAfterScan) {
      this.moveAfterScan = false;
      this.moveTo(active);
    } else {
      this.paintActive(active);
    }
  }

  private paintActive(index: number): AbstractRange | null {
    const range = this.ranges[index] ?? null;
    paintHighlight(ACTIVE_HIGHLIGHT, range ? [range] : []);
    return range;
  }

  private cancel(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
  }

  private forget(): void {
    this.matches = [];
    this.ranges = [];
    clearFindHighlights();
  }
}

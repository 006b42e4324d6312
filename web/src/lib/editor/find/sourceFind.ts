// Find in the source view. A text area cannot mark parts of its text, so while a query is typed a
// mirror of the text, laid out exactly like the text area, is drawn behind it and the text area's
// own text is made transparent. The mirror's text is laid out once; the marks are boxes placed
// from its character positions, only for the lines in and around the view, so a new query or a
// scroll never lays out the text again.
import { ACTIVE_HIGHLIGHT, MATCH_HIGHLIGHT } from './highlights';
import { foldCase, searchFolded, type FoldedText, type TextMatch } from './matches';
import type { FindEngine, FindEngineHost } from './engine';

/** Every property of the text area that decides where its characters fall. */
const MIRRORED = [
  'fontFamily',
  'fontSize',
  'fontWeight',
  'fontStyle',
  'fontFeatureSettings',
  'fontVariationSettings',
  'lineHeight',
  'letterSpacing',
  'wordSpacing',
  'tabSize',
  'whiteSpace',
  'wordBreak',
  'overflowWrap',
  'textTransform',
  'textIndent',
  'paddingTop',
  'paddingRight',
  'paddingBottom',
  'paddingLeft',
  'color'
] as const;

export const OVERLAID_CLASS = 'qv-find-overlaid';
const HOST_CLASS = 'qv-find-host';
const MIRROR_CLASS = 'qv-find-mirror';
const MARKS_CLASS = 'qv-find-marks';
const TEXT_CLASS = 'qv-find-text';

export class SourceFindEngine implements FindEngine {
  private query = '';
  private content: string;
  private folded: FoldedText | null = null;
  private matches: TextMatch[] = [];
  private mirror: HTMLDivElement | null = null;
  private mirrorText: Text | null = null;
  private marks: HTMLDivElement | null = null;
  private activeIndex = -1;
  private repaintFrame = 0;
  private resizeObserver: ResizeObserver | null = null;
  private moveAfterScan = true;

  constructor(
    private readonly textarea: HTMLTextAreaElement,
    content: string,
    private readonly host: FindEngineHost
  ) {
    this.content = content;
    textarea.addEventListener('scroll', this.followScroll);
  }

  /** The text area's text after an edit; the matches follow at once. */
  setContent(content: string): void {
    if (content === this.content) return;
    this.content = content;
    this.folded = null;
    if (this.mirrorText) this.mirrorText.data = content;
    if (this.query !== '') this.scan(this.query);
  }

  scan(query: string): void {
    if (query !== this.query) this.moveAfterScan = true;
    this.query = query;
    if (query === '') {
      this.matches = [];
      this.removeMirror();
      this.host.report(0);
      return;
    }
    this.folded ??= foldCase(this.content);
    this.matches = searchFolded(this.folded, query);
    this.host.report(this.matches.length);
    this.ensureMirror();
    const active = this.host.activeIndex();
    this.paint(active);
    if (this.moveAfterScan) {
      this.moveAfterScan = false;
      this.moveTo(active);
    }
  }

  moveTo(index: number): void {
    const match = this.matches[index];
    if (!match || !this.mirror) return;
    // Selecting does not focus: the user stays in the find field until they click the text.
    this.textarea.setSelectionRange(match.start, match.end);
    const top = this.offsetTop(match.start);
    this.textarea.scrollTop = Math.max(0, top - this.textarea.clientHeight / 3);
    this.followScroll();
    this.cancelRepaint();
    this.paint(index);
  }

  destroy(): void {
    this.textarea.removeEventListener('scroll', this.followScroll);
    this.removeMirror();
  }

  /**
   * Draws the marks of the matches in and around the visible lines as boxes under the mirror's
   * text, so a new query or a scroll costs a few boxes and never a new layout of the text.
   */
  private paint(active: number): void {
    const mirror = this.mirror;
    const text = this.mirrorText;
    const layer = this.marks;
    if (!mirror || !text || !layer) return;
    this.activeIndex = active;
    const origin = mirror.getBoundingClientRect();
    const left = mirror.scrollLeft - origin.left;
    const top = mirror.scrollTop - origin.top;
    const margin = mirror.clientHeight;
    const fromTop = mirror.scrollTop - margin;
    const toTop = mirror.scrollTop + mirror.clientHeight + margin;
    const range = document.createRange();
    // A match at the start of a line also reports an empty box at the end of the line before.
    const rectsOf = (match: TextMatch) => {
      range.setStart(text, match.start);
      range.setEnd(text, match.end);
      return [...range.getClientRects()].filter((rect) => rect.width > 0);
    };
    const bottomOf = (index: number) => {
      const rects = rectsOf(this.matches[index]);
      return rects.length > 0 ? rects[0].bottom + top : 0;
    };
    // Match tops grow with their offsets: the first one reaching the window is found by halving.
    let low = 0;
    let high = this.matches.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (bottomOf(middle) < fromTop) low = middle + 1;
      else high = middle;
    }
    const fragment = document.createDocumentFragment();
    for (let index = low; index < this.matches.length; index += 1) {
      const match = this.matches[index];
      const rects = rectsOf(match);
      if (rects.length > 0 && rects[0].top + top > toTop) break;
      const isActive = index === active;
      for (const rect of rects) {
        const box = document.createElement('div');
        box.className = isActive ? ACTIVE_HIGHLIGHT : MATCH_HIGHLIGHT;
        box.style.cssText = `left:${rect.left + left}px;top:${rect.top + top}px;width:${rect.width}px;height:${rect.height}px;line-height:${rect.height}px`;
        // The current match is drawn over the text, in the accent's own text colour.
        if (isActive && rects.length === 1) box.textContent = this.content.slice(match.start, match.end);
        fragment.append(box);
      }
    }
    layer.replaceChildren(fragment);
  }

  /** The pixel top of the character at `offset` inside the text area's content. */
  private offsetTop(offset: number): number {
    const mirror = this.mirror;
    if (!mirror) return 0;
    const text = this.mirrorText;
    if (!text) return 0;
    const range = document.createRange();
    range.setStart(text, offset);
    range.setEnd(text, Math.min(offset + 1, text.length));
    const rects = [...range.getClientRects()].filter((rect) => rect.width > 0);
    const top = rects.length > 0 ? rects[0].top : range.getBoundingClientRect().top;
    return top - mirror.getBoundingClientRect().top + mirror.scrollTop;
  }

  private ensureMirror(): void {
    if (this.mirror) return;
    const textarea = this.textarea;
    const parent = textarea.parentElement;
    if (!parent) return;
    const mirror = document.createElement('div');
    mirror.className = MIRROR_CLASS;
    mirror.setAttribute('aria-hidden', 'true');
    const style = getComputedStyle(textarea);
    for (const property of MIRRORED) mirror.style[property] = style[property];
    if (!style.whiteSpace.startsWith('pre')) mirror.style.whiteSpace = 'pre-wrap';
    this.marks = document.createElement('div');
    this.marks.className = MARKS_CLASS;
    const textLayer = document.createElement('span');
    textLayer.className = TEXT_CLASS;
    this.mirrorText = document.createTextNode(this.content);
    textLayer.append(this.mirrorText);
    mirror.append(this.marks, textLayer);
    parent.classList.add(HOST_CLASS);
    parent.insertBefore(mirror, textarea);
    textarea.classList.add(OVERLAID_CLASS);
    this.mirror = mirror;
    this.fitMirror();
    this.resizeObserver = new ResizeObserver(() => this.fitMirror());
    this.resizeObserver.observe(textarea);
  }

  /** The mirror covers the text area's inside, scroll bar excluded, so lines wrap alike. */
  private fitMirror(): void {
    const mirror = this.mirror;
    if (!mirror) return;
    const textarea = this.textarea;
    mirror.style.left = `${textarea.offsetLeft + textarea.clientLeft}px`;
    mirror.style.top = `${textarea.offsetTop + textarea.clientTop}px`;
    mirror.style.width = `${textarea.clientWidth}px`;
    mirror.style.height = `${textarea.clientHeight}px`;
    this.followScroll();
    this.scheduleRepaint();
  }

  /** Marks follow a scroll or a resize once per frame. */
  private scheduleRepaint(): void {
    if (this.repaintFrame || !this.mirror) return;
    this.repaintFrame = requestAnimationFrame(() => {
      this.repaintFrame = 0;
      this.paint(this.activeIndex);
    });
  }

  private cancelRepaint(): void {
    if (this.repaintFrame) cancelAnimationFrame(this.repaintFrame);
    this.repaintFrame = 0;
  }

  private removeMirror(): void {
    this.resizeObserver?.disconnect();
    this.resizeObserver = null;
    this.mirror?.remove();
    this.mirror = null;
    this.mirrorText = null;
    this.marks = null;
    this.cancelRepaint();
    this.textarea.classList.remove(OVERLAID_CLASS);
    this.textarea.parentElement?.classList.remove(HOST_CLASS);
  }

  private readonly followScroll = (): void => {
    if (!this.mirror) return;
    this.mirror.scrollTop = this.textarea.scrollTop;
    this.mirror.scrollLeft = this.textarea.scrollLeft;
    this.scheduleRepaint();
  };
}

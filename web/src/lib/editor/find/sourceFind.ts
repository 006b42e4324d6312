// Find in the source view. A text area cannot mark parts of its text, so while a query is typed a
// mirror of the text, laid out exactly like the text area, is drawn behind it and the text area's
// own text is made transparent. The mirror's text is laid out once; the marks are boxes placed
// from its character positions, only for the lines in and around the view, so a new query or a
// scroll never lays out the text again.
import { ACTIVE_HIGHLIGHT, MATCH_HIGHLIGHT } from './highlights';
import { foldCase, refold, type FoldedText } from './matches';
import { TEXT_PLACEMENT } from '../sourceJump';
import { findInFolded, MatchList } from './textRuns';
import { PAINTED_MARK, SEARCHED_MARK, WARM_UP_NEEDLE, type FindEngine, type FindEngineHost } from './engine';

/** What places the text area's characters, plus its padding and colour: the mirror draws the text. */
const MIRRORED = [...TEXT_PLACEMENT, 'paddingTop', 'paddingRight', 'paddingBottom', 'paddingLeft', 'color'] as const;

export const OVERLAID_CLASS = 'qv-find-overlaid';
const HOST_CLASS = 'qv-find-host';
const MIRROR_CLASS = 'qv-find-mirror';
const MARKS_CLASS = 'qv-find-marks';
const TEXT_CLASS = 'qv-find-text';

export class SourceFindEngine implements FindEngine {
  private query = '';
  private content: string;
  private folded: FoldedText | null = null;
  /** Matches as offsets into the text, without an object for each. */
  private readonly matches = new MatchList();
  private mirror: HTMLDivElement | null = null;
  private mirrorText: MirrorText | null = null;
  private marks: MarkBoxes | null = null;
  private activeIndex = -1;
  private repaintFrame = 0;
  private resizeObserver: ResizeObserver | null = null;
  private moveAfterScan = true;
  /** The match last moved to, in the list of which scan: the store asks again after a scan. */
  private scans = 0;
  private moved = { index: -1, scan: -1 };
  /** Set while the scan that follows an edit is being reported. */
  private settling = false;

  constructor(
    private readonly textarea: HTMLTextAreaElement,
    content: string,
    private readonly host: FindEngineHost
  ) {
    this.content = content;
    textarea.addEventListener('scroll', this.followScroll);
    textarea.addEventListener('input', this.followInput);
  }

  /** The text area's text after an edit; the matches follow at once. */
  setContent(content: string): void {
    if (content === this.content) return;
    // The folded copy follows the edit: only the changed characters are folded again.
    if (this.folded) this.folded = refold(this.folded, this.content, content);
    this.content = content;
    this.mirrorText?.setText(content);
    if (this.query === '') return;
    // The store answers the new count by moving to another match when the current one is gone;
    // that move must neither select nor scroll under the user's caret while they type.
    this.settling = true;
    this.scan(this.query);
    queueMicrotask(() => (this.settling = false));
  }

  scan(query: string): void {
    if (query !== this.query) this.moveAfterScan = true;
    this.query = query;
    if (query === '') {
      this.matches.clear();
      this.marks?.show([]);
      this.showMirror(false);
      this.host.report(0);
      return;
    }
    this.folded ??= foldCase(this.content);
    const matches = this.matches;
    matches.clear();
    findInFolded(this.folded, foldCase(query).text, matches);
    performance.mark(SEARCHED_MARK);
    this.scans += 1;
    this.host.report(this.matches.length);
    this.ensureMirror();
    this.showMirror(true);
    const active = this.host.activeIndex();
    const move = this.moveAfterScan && active >= 0 && active < this.matches.length;
    this.moveAfterScan = false;
    // Moving paints the marks around the match it scrolls to.
    if (move) this.moveTo(active);
    else this.paint(active);
    performance.mark(PAINTED_MARK);
  }

  moveTo(index: number): void {
    if (index < 0 || index >= this.matches.length || !this.mirror) return;
    if (this.moved.index === index && this.moved.scan === this.scans) return;
    this.moved = { index, scan: this.scans };
    if (this.settling) {
      this.paint(index);
      return;
    }
    // Selecting does not focus: the user stays in the find field until they click the text.
    const start = this.matches.start(index);
    this.textarea.setSelectionRange(start, this.matches.end(index));
    const top = this.offsetTop(start);
    this.textarea.scrollTop = Math.max(0, top - this.textarea.clientHeight / 3);
    this.followScroll();
    this.cancelRepaint();
    this.paint(index);
  }

  /**
   * Lays the mirror out ahead of the first query (when find is opened): on a large note that
   * layout is the one costly step, and it is better paid before the user types.
   */
  prepare(): void {
    this.ensureMirror();
    // The mirror takes over drawing the text now rather than at the first key: turning the text
    // area's text transparent lays its whole text out again, which takes long in a long note.
    // The mirror draws the same text in the same places, so nothing changes on screen.
    this.showMirror(true);
    // Reading a size lays the mirror out now rather than at the first key.
    void this.mirror?.scrollHeight;
    this.folded ??= foldCase(this.content);
    // One search thrown away, so that the first key's runs compiled, and room for its marks.
    findInFolded(this.folded, WARM_UP_NEEDLE, new MatchList());
    this.marks?.reserve(BOXES_STEP);
  }

  destroy(): void {
    this.textarea.removeEventListener('scroll', this.followScroll);
    this.textarea.removeEventListener('input', this.followInput);
    this.removeMirror();
  }

  /**
   * Draws the marks of the matches on the visible lines, and a quarter of a view above and below,
   * as boxes under the mirror's text, so a new query or a scroll costs a few boxes and never a
   * new layout of the text.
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
    const margin = mirror.clientHeight / 4;
    const fromTop = mirror.scrollTop - margin;
    const toTop = mirror.scrollTop + mirror.clientHeight + margin;
    const range = document.createRange();
    // A match at the start of a line also reports an empty box at the end of the line before.
    const rectsOf = (index: number) => {
      text.select(range, this.matches.start(index), this.matches.end(index));
      return [...range.getClientRects()].filter((rect) => rect.width > 0);
    };
    const bottomOf = (index: number) => {
      const rects = rectsOf(index);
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
    const boxes: MarkBox[] = [];
    for (let index = low; index < this.matches.length; index += 1) {
      const rects = rectsOf(index);
      if (rects.length > 0 && rects[0].top + top > toTop) break;
      const isActive = index === active;
      for (const rect of rects) {
        boxes.push({
          className: isActive ? ACTIVE_HIGHLIGHT : MATCH_HIGHLIGHT,
          css: `left:${rect.left + left}px;top:${rect.top + top}px;width:${rect.width}px;height:${rect.height}px;line-height:${rect.height}px`,
          // The current match is drawn over the text, in the accent's own text colour.
          text: isActive && rects.length === 1 ? this.content.slice(this.matches.start(index), this.matches.end(index)) : ''
        });
      }
    }
    layer.show(boxes);
  }

  /** The pixel top of the character at `offset` inside the text area's content. */
  private offsetTop(offset: number): number {
    const mirror = this.mirror;
    if (!mirror) return 0;
    const text = this.mirrorText;
    if (!text) return 0;
    const range = document.createRange();
    text.select(range, offset, Math.min(offset + 1, this.content.length));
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
    const marks = document.createElement('div');
    marks.className = MARKS_CLASS;
    this.marks = new MarkBoxes(marks);
    const textLayer = document.createElement('div');
    textLayer.className = TEXT_CLASS;
    this.mirrorText = new MirrorText(textLayer, this.content);
    mirror.append(marks, textLayer);
    mirror.style.opacity = '0';
    parent.classList.add(HOST_CLASS);
    parent.insertBefore(mirror, textarea);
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

  /** The mirror draws the text while a query is typed; otherwise the text area draws its own. */
  private showMirror(shown: boolean): void {
    if (!this.mirror) return;
    this.mirror.style.opacity = shown ? '' : '0';
    this.textarea.classList.toggle(OVERLAID_CLASS, shown);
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

  /**
   * While the mirror draws the text, it follows every key typed into the text area: the note's
   * text reaches the editor only once typing pauses, and until then the mirror would show text
   * without the keys just typed.
   */
  private readonly followInput = (): void => {
    if (this.mirror && this.textarea.classList.contains(OVERLAID_CLASS)) this.setContent(this.textarea.value);
  };

  private readonly followScroll = (): void => {
    if (!this.mirror) return;
    this.mirror.scrollTop = this.textarea.scrollTop;
    this.mirror.scrollLeft = this.textarea.scrollLeft;
    this.scheduleRepaint();
  };
}

interface MarkBox {
  className: string;
  /** Its place and size, as inline style. */
  css: string;
  text: string;
}

/** Boxes are added in steps of this many, so that the layer is rarely swapped. */
const BOXES_STEP = 64;

/**
 * The mark boxes of the mirror, kept from one query to the next and restyled, never replaced: in
 * this page an element added to the document costs a hundred times more than one restyled, as
 * some of the editor library's style rules make the web view check every insertion against the
 * whole page (about 0.15 ms each, where restyling one costs a few microseconds).
 */
export class MarkBoxes {
  private readonly boxes: HTMLDivElement[] = [];
  /** What each box shows now, so that only what changed is written. */
  private readonly drawn: MarkBox[] = [];
  private shown = 0;

  constructor(private layer: HTMLDivElement) {}

  /** Makes room for `count` boxes ahead of need. */
  reserve(count: number): void {
    if (count > this.boxes.length) this.grow(count);
  }

  /** Shows `boxes` and hides the rest. */
  show(boxes: readonly MarkBox[]): void {
    if (boxes.length > this.boxes.length) this.grow(boxes.length);
    boxes.forEach((box, index) => {
      const element = this.boxes[index];
      const drawn = this.drawn[index];
      if (drawn.className !== box.className) element.className = drawn.className = box.className;
      if (drawn.css !== box.css) element.style.cssText = drawn.css = box.css;
      if (drawn.text !== box.text) element.textContent = drawn.text = box.text;
    });
    // A box not needed is no mark: it loses its class as well.
    for (let index = boxes.length; index < this.shown; index += 1) {
      const element = this.boxes[index];
      const drawn = this.drawn[index];
      element.className = drawn.className = '';
      element.style.cssText = drawn.css = 'display:none';
    }
    this.shown = boxes.length;
  }

  /**
   * Adds boxes up to at least `count`. They go into a copy of the layer, built outside the page
   * and swapped in whole: the page checks one insertion rather than one per box.
   */
  private grow(count: number): void {
    const layer = this.layer.cloneNode(false) as HTMLDivElement;
    layer.append(...this.boxes);
    const target = Math.ceil(count / BOXES_STEP) * BOXES_STEP;
    while (this.boxes.length < target) {
      const box = document.createElement('div');
      box.style.cssText = 'display:none';
      layer.append(box);
      this.boxes.push(box);
      this.drawn.push({ className: '', css: 'display:none', text: '' });
    }
    this.layer.replaceWith(layer);
    this.layer = layer;
  }
}

const LINES_PER_CHUNK = 64;

/**
 * The mirror's text, cut after every few dozen lines into blocks of their own: the web view
 * measures a character of a block by walking that block's lines only, where one text node of a
 * whole note would be walked from its start for every mark placed.
 */
export class MirrorText {
  private nodes: Text[] = [];
  private starts: number[] = [];
  private text = '';

  constructor(
    private readonly container: HTMLElement,
    text: string
  ) {
    const { blocks, nodes, starts } = cut(text, 0);
    this.nodes = nodes;
    this.starts = starts;
    this.text = text;
    container.replaceChildren(...blocks);
  }

  /**
   * Follows an edit: only the blocks the changed characters fall in are cut again, so typing
   * in a large note lays out a few dozen lines rather than the whole text.
   */
  setText(text: string): void {
    const old = this.text;
    if (text === old) return;
    const limit = Math.min(old.length, text.length);
    let prefix = 0;
    while (prefix < limit && old.charCodeAt(prefix) === text.charCodeAt(prefix)) prefix += 1;
    let suffix = 0;
    while (suffix < limit - prefix && old.charCodeAt(old.length - 1 - suffix) === text.charCodeAt(text.length - 1 - suffix)) suffix += 1;
    const first = this.locate(prefix);
    const last = this.locate(Math.max(prefix, old.length - suffix - 1));
    const oldEnd = last + 1 < this.starts.length ? this.starts[last + 1] : old.length;
    const delta = text.length - old.length;
    const from = this.starts[first];
    const { blocks, nodes, starts } = cut(text.slice(0, oldEnd + delta), from);
    const replaced = this.nodes.slice(first, last + 1).map((node) => node.parentElement as HTMLElement);
    replaced[0].before(...blocks);
    for (const block of replaced) block.remove();
    const later = this.starts.slice(last + 1).map((start) => start + delta);
    this.nodes.splice(first, last - first + 1, ...nodes);
    this.starts = [...this.starts.slice(0, first), ...starts, ...later];
    this.text = text;
  }

  /** Sets `range` over the characters from `start` to `end` of the whole text. */
  select(range: Range, start: number, end: number): void {
    const from = this.locate(start);
    const to = this.locate(end);
    range.setStart(this.nodes[from], Math.min(start - this.starts[from], this.nodes[from].length));
    range.setEnd(this.nodes[to], Math.min(end - this.starts[to], this.nodes[to].length));
  }

  private locate(offset: number): number {
    let low = 0;
    let high = this.starts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.starts[middle] <= offset) low = middle;
      else high = middle - 1;
    }
    return low;
  }
}

/**
 * Cuts `text` from `start` to its end into blocks of a few dozen lines. Each block ends after a
 * line end, which the block's own end then draws: its lines fall exactly where they fall in one
 * run of text.
 */
function cut(text: string, start: number): { blocks: HTMLDivElement[]; nodes: Text[]; starts: number[] } {
  const blocks: HTMLDivElement[] = [];
  const nodes: Text[] = [];
  const starts: number[] = [];
  let at = start;
  do {
    let end = at;
    for (let line = 0; line < LINES_PER_CHUNK && end < text.length; line += 1) {
      const newline = text.indexOf('\n', end);
      end = newline === -1 ? text.length : newline + 1;
    }
    const node = document.createTextNode(text.slice(at, end));
    const block = document.createElement('div');
    block.append(node);
    blocks.push(block);
    nodes.push(node);
    starts.push(at);
    at = end;
  } while (at < text.length);
  return { blocks, nodes, starts };
}

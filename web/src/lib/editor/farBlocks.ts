// A long note keeps in the page only the top-level blocks within about a screen of the view, and
// those holding the selection; every other block is an empty box of its last measured (or
// estimated) height. The web view's cost of a key press grows with everything laid out under
// the editable element: with the whole of a megabyte note in the page a key cost a quarter of a
// second, with the far blocks as empty boxes a tenth of that. The document itself is whole, so
// saving, undo, copying and agents see every block as before.
//
// Far blocks are not hidden with styles: this web view's editing walks content that is in the
// page but not laid out on every key, and froze for minutes on a long note. They are left out of
// the page altogether, and find reads their text from the document (`farTextOf`).
import { Plugin, PluginKey, Selection, TextSelection, type EditorState, type Transaction } from 'prosemirror-state';
import { Decoration, DecorationSet, type EditorView, type NodeView } from 'prosemirror-view';
import { DOMSerializer, type Node as PmNode, type ResolvedPos } from 'prosemirror-model';
import { scrollParent } from './scrollParent';

/** Below this many top-level blocks every block stays in the page. */
export const FAR_BLOCKS_FROM = 400;

const NEAR = 'quivetNearBlock';

/**
 * Set on a transaction that appends blocks below the end of the document (the rest of a long
 * note): the near range stays where it was rather than growing over them.
 */
export const ADDED_BELOW = 'quivetAddedBelow';
const key = new PluginKey<NearState | null>('quivetFarBlocks');
const FAR_CLASS = 'bn-far-block';
const OUTER_CLASS = `bn-block-outer ${FAR_CLASS}`;

/** The document range whose top-level blocks are in the page (besides those holding the selection). */
interface NearRange {
  from: number;
  to: number;
}

/** What the view keeping far blocks out does for the plugin, which all editors share. */
interface Keeper {
  /** The range to draw when a change moves the selection far from the blocks drawn, or null. */
  aroundFarSelection(tr: Transaction, state: EditorState, drawn: NearRange): NearRange | null;
  /** Blocks were added or removed. */
  blocksChanged(): void;
}

interface NearState {
  range: NearRange;
  decorations: DecorationSet;
  keeper: Keeper;
}

/** The plugin's meta: the range to draw, and with it the keeper when far blocks start being kept out. */
interface Asked {
  range: NearRange;
  keeper?: Keeper;
}

interface FarElement extends HTMLElement {
  quivetFarText?: () => string[];
}

/** The text a far block shows once in the page, in the runs of its text nodes; null for a block in the page. */
export function farTextOf(element: Node): string[] | null {
  const read = (element as FarElement).quivetFarText;
  return typeof read === 'function' ? read() : null;
}

/** Whether `element` is a top-level block left out of the page. */
export function isFarBlock(element: Node): boolean {
  return typeof (element as FarElement).quivetFarText === 'function';
}

/** The start of the top-level block `$pos` is in (or, between blocks, next to). */
function topBlockStart($pos: ResolvedPos): number | null {
  if ($pos.depth >= 2) return $pos.before(2);
  if ($pos.depth !== 1) return null;
  if ($pos.nodeAfter) return $pos.pos;
  return $pos.nodeBefore ? $pos.pos - $pos.nodeBefore.nodeSize : null;
}

/** Marks the top-level blocks overlapping `range`, and those the selection is in, as near. */
function nearDecorations(state: EditorState, range: NearRange): DecorationSet {
  const group = state.doc.firstChild;
  if (!group) return DecorationSet.empty;
  const selected = [topBlockStart(state.selection.$from), topBlockStart(state.selection.$to)];
  const decorations: Decoration[] = [];
  group.forEach((child, offset) => {
    const start = 1 + offset;
    const end = start + child.nodeSize;
    if ((end > range.from && start < range.to) || selected.includes(start)) {
      decorations.push(Decoration.node(start, end, {}, { [NEAR]: true }));
    }
  });
  return DecorationSet.create(state.doc, decorations);
}

/**
 * The near marks of the last state carried over a change that leaves the same blocks near (typing
 * inside one): the page's blocks are then walked only when the blocks near may have changed, not
 * on every key. Null when they have to be worked out again.
 */
function mappedNear(tr: Transaction, previous: DecorationSet, old: EditorState, state: EditorState, range: NearRange): DecorationSet | null {
  const group = state.doc.firstChild;
  if (!group || old.doc.firstChild?.childCount !== group.childCount) return null;
  const before = previous.find();
  // Only changes made inside marked blocks keep every block's bounds; anything else (blocks
  // joined, split, moved or replaced) has the marks worked out again.
  let spans = before.map((mark) => ({ from: mark.from, to: mark.to }));
  for (const map of tr.mapping.maps) {
    let inside = true;
    map.forEach((oldStart, oldEnd) => {
      if (!spans.some((span) => span.from < oldStart && oldEnd < span.to)) inside = false;
    });
    if (!inside) return null;
    spans = spans.map((span) => ({ from: map.map(span.from, -1), to: map.map(span.to, 1) }));
  }
  const mapped = tr.docChanged ? previous.map(tr.mapping, state.doc) : previous;
  const marks = mapped.find();
  if (marks.length !== before.length) return null;
  const selected = [topBlockStart(state.selection.$from), topBlockStart(state.selection.$to)];
  for (const start of selected) if (start !== null && !marks.some((mark) => mark.from === start)) return null;
  for (const mark of marks) if (!(mark.to > range.from && mark.from < range.to) && !selected.includes(mark.from)) return null;
  return mapped;
}

const isNear = (decorations: readonly Decoration[]) => decorations.some((each) => (each.spec as Record<string, unknown>)[NEAR] === true);

/**
 * The far blocks' plugin, idle until a view starts keeping far blocks out. An editor is made
 * with it: added to a running editor instead, it had the view take down and set up again every
 * plugin's view, a quarter of a second in the step that adds a long note's rest.
 */
export const farBlocksPlugin = new Plugin<NearState | null>({
  key,
  state: {
    init: () => null,
    apply(tr: Transaction, value: NearState | null, old: EditorState, state: EditorState): NearState | null {
      const asked = tr.getMeta(key) as Asked | undefined;
      const keeper = asked?.keeper ?? value?.keeper;
      if (!keeper) return null;
      if (value && !asked && !tr.docChanged && !tr.selectionSet) return value;
      if (asked) return { range: asked.range, decorations: nearDecorations(state, asked.range), keeper };
      if (!value) return null;
      const below = tr.getMeta(ADDED_BELOW) === true ? -1 : 1;
      const range = keeper.aroundFarSelection(tr, state, value.range) ?? {
        from: tr.mapping.map(value.range.from, -1),
        to: tr.mapping.map(value.range.to, below)
      };
      const kept = mappedNear(tr, value.decorations, old, state, range);
      return { range, decorations: kept ?? nearDecorations(state, range), keeper };
    }
  },
  props: {
    decorations: (state) => key.getState(state)?.decorations,
    // The web view's own Ctrl+Home and Ctrl+End stop at the blocks in the page.
    handleKeyDown: (view, event) => {
      if (!key.getState(view.state)) return false;
      if (!(event.ctrlKey || event.metaKey) || event.altKey || (event.key !== 'Home' && event.key !== 'End')) return false;
      const { state } = view;
      const target = event.key === 'Home' ? Selection.atStart(state.doc) : Selection.atEnd(state.doc);
      const selection = event.shiftKey ? TextSelection.between(state.selection.$anchor, target.$head) : target;
      view.dispatch(state.tr.setSelection(selection).scrollIntoView());
      return true;
    }
  },
  view: () => ({
    update: (view, previous) => {
      // Blocks added or removed (a paste, the rest of the note) may leave the view's surroundings
      // short of drawn blocks; typing inside one never does.
      const state = key.getState(view.state);
      if (state && previous.doc.firstChild?.childCount !== view.state.doc.firstChild?.childCount) state.keeper.blocksChanged();
    }
  })
});

export interface FarBlocksOptions {
  /** The runs of text a block shows (for find), worked out from the document. */
  textOf(node: PmNode): string[];
}

/**
 * Heights of blocks as last seen in the page, by block id, and the ratio of seen heights to their
 * estimates, which scales the estimate of blocks never seen.
 */
class Heights {
  private readonly seen = new Map<string, number>();
  private measured = 0;
  private estimated = 0;
  private line = 24;
  private chars = 80;

  constructor(view: EditorView) {
    const style = getComputedStyle(view.dom);
    const size = parseFloat(style.fontSize) || 16;
    this.line = parseFloat(style.lineHeight) || size * 1.5;
    const width = view.dom.clientWidth;
    if (width > 0) this.chars = Math.max(20, Math.floor(width / (size * 0.5)));
  }

  of(node: PmNode): number {
    const id = node.attrs.id as string | undefined;
    const known = id ? this.seen.get(id) : undefined;
    if (known !== undefined) return known;
    const scale = this.estimated > 0 ? this.measured / this.estimated : 1;
    return Math.max(8, Math.round(this.estimate(node) * scale));
  }

  remember(node: PmNode, height: number): void {
    const id = node.attrs.id as string | undefined;
    if (!id || height <= 0) return;
    if (!this.seen.has(id) && this.estimated < 2_000_000) {
      this.measured += height;
      this.estimated += this.estimate(node);
    }
    this.seen.set(id, height);
  }

  private estimate(node: PmNode): number {
    let lines = 0;
    node.descendants((child) => {
      if (!child.isTextblock) return true;
      const text = child.textContent;
      lines += child.type.spec.code ? text.split('\n').length + 1 : Math.max(1, Math.ceil(text.length / this.chars));
      return false;
    });
    return Math.max(1, lines) * this.line + 8;
  }
}

// Far blocks take their heights from classes, not from a style of their own: the web view shares
// one computed style between sibling boxes alike in classes, and thousands of boxes each with a
// style of its own cost it three to four times as much style work. The rules are all written at
// once, before any far block: a rule added later would have the web view match every element's
// style again, on the move that first needs it.
const CLASS_HEIGHTS = 4000;
let heightSheet: HTMLStyleElement | null = null;

/** The class that gives a box `height` pixels; null for a height without one (the box is then sized itself). */
function heightClass(height: number): string | null {
  if (height < 0 || height >= CLASS_HEIGHTS || !Number.isInteger(height)) return null;
  if (!heightSheet?.isConnected) {
    const rules: string[] = [];
    for (let each = 0; each < CLASS_HEIGHTS; each++) rules.push(`.bn-far-h${each}{height:${each}px}`);
    heightSheet = document.createElement('style');
    heightSheet.dataset.quivetFarHeights = '';
    heightSheet.textContent = rules.join('');
    document.head.append(heightSheet);
  }
  return `bn-far-h${height}`;
}

/** Writes the height rules ahead of the first long note, while the page holds little to match them against. */
export function prepareFarBlockStyles(): void {
  heightClass(0);
}

/** The top-level blocks as the page holds them: their elements and start positions, in document order. */
interface PageBlocks {
  elements: Element[];
  starts: number[];
}

/** The page's top-level blocks, or null while their elements cannot be matched to them. */
function pageBlocks(view: EditorView): PageBlocks | null {
  const group = view.dom.firstElementChild;
  const content = view.state.doc.firstChild;
  if (!group || !content) return null;
  // Widgets (the library's trailing block) stand among the blocks without being one.
  const elements: Element[] = [];
  for (let child = group.firstElementChild; child; child = child.nextElementSibling) {
    if (!child.classList.contains('ProseMirror-widget')) elements.push(child);
  }
  if (elements.length !== content.childCount) return null;
  const starts: number[] = [];
  content.forEach((_child, offset) => starts.push(1 + offset));
  return { elements, starts };
}

/** The index of the block starting at `pos`, or -1. */
function indexOfStart(starts: readonly number[], pos: number): number {
  let low = 0;
  let high = starts.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (starts[middle] === pos) return middle;
    if (starts[middle] < pos) low = middle + 1;
    else high = middle - 1;
  }
  return -1;
}

/** The index of the first block whose element passes `below` (blocks run top to bottom), or the count. */
function firstBlockWhere(elements: readonly Element[], from: number, below: (box: DOMRect) => boolean): number {
  let low = from;
  let high = elements.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (below(elements[middle].getBoundingClientRect())) high = middle;
    else low = middle + 1;
  }
  return low;
}

/** The visible part of the page, in the window's coordinates. */
function visibleBand(view: EditorView): { top: number; bottom: number } {
  const scroller = scrollParent(view.dom);
  if (!scroller) return { top: 0, bottom: window.innerHeight };
  const box = scroller.getBoundingClientRect();
  return { top: Math.max(0, box.top), bottom: Math.min(window.innerHeight, box.bottom) };
}

/** The document range of the top-level blocks lying (in part) between `top` and `bottom`. */
function rangeBetween(view: EditorView, blocks: PageBlocks, top: number, bottom: number): NearRange | null {
  const { elements, starts } = blocks;
  const count = elements.length;
  if (count === 0) return null;
  const first = Math.min(firstBlockWhere(elements, 0, (box) => box.bottom >= top), count - 1);
  const last = Math.max(first, firstBlockWhere(elements, first, (box) => box.top > bottom) - 1);
  const end = last + 1 < count ? starts[last + 1] : view.state.doc.firstChild!.content.size + 1;
  return { from: starts[first], to: end };
}

/**
 * Runs `change` keeping the first block in view where it was on the screen; `blocks` is the page
 * as it stands before the change.
 */
function keepingView(view: EditorView, blocks: PageBlocks | null, change: () => void): void {
  const scroller = scrollParent(view.dom);
  const band = visibleBand(view);
  const index = blocks ? firstBlockWhere(blocks.elements, 0, (box) => box.bottom > band.top) : -1;
  const anchor = blocks && index < blocks.elements.length ? { element: blocks.elements[index], pos: blocks.starts[index] } : null;
  const anchorTop = anchor?.element.getBoundingClientRect().top ?? 0;
  // The editor keeps its place by moving every scrolled ancestor by the same distance, the page's
  // own boxes included, which never scroll otherwise: they are put back.
  const others: Array<{ element: Element; top: number }> = [];
  for (let node: Element | null = view.dom.parentElement; node; node = node.parentElement) {
    if (node !== scroller) others.push({ element: node, top: node.scrollTop });
  }
  change();
  for (const { element, top } of others) if (element.scrollTop !== top) element.scrollTop = top;
  if (!anchor) return;
  const element = anchor.element.isConnected ? anchor.element : (view.nodeDOM(anchor.pos) as Element | null);
  if (!element) return;
  const shift = element.getBoundingClientRect().top - anchorTop;
  if (Math.abs(shift) < 1) return;
  if (scroller) scroller.scrollTop += shift;
  else window.scrollBy(0, shift);
}

/** What a rich view holds to keep far blocks out of the page. */
export interface FarBlocks {
  /** Puts the block `element` stands for into the page (for a find that moves to it). */
  reveal(element: Node): void;
  /** Sets the near range directly (where nothing can be measured, in tests). */
  setRange(range: NearRange): void;
  destroy(): void;
}

/**
 * Starts keeping the blocks far from the view out of the page. The page is drawn again once, with
 * the first block in view kept where it was. What is in view is measured first; `around` runs the
 * change that draws the page again (`install`), so that a caller adding many blocks can make both
 * in one step, out of the page, and have them laid out once.
 */
export function keepFarBlocksOut(
  view: EditorView,
  options: FarBlocksOptions,
  around: (install: () => void) => void = (install) => install()
): FarBlocks {
  const heights = new Heights(view);
  const band = visibleBand(view);
  const margin = Math.max(band.bottom - band.top, 200);
  const drawn = pageBlocks(view);
  const initial = (drawn && rangeBetween(view, drawn, band.top - margin, band.bottom + margin)) ?? { from: 0, to: 0 };
  let frame = 0;
  let destroyed = false;

  const rememberShown = (blocks: PageBlocks) => {
    const { elements, starts } = blocks;
    const group = view.state.doc.firstChild;
    const state = key.getState(view.state);
    if (!group || !state) return;
    for (const decoration of state.decorations.find()) {
      const index = indexOfStart(starts, decoration.from);
      const element = index < 0 ? undefined : elements[index];
      if (element && !isFarBlock(element)) heights.remember(group.child(index), element.getBoundingClientRect().height);
    }
  };

  /** Draws the blocks of `range`; `blocks` is the page as it stands, when already at hand. */
  const setRange = (range: NearRange, blocks = pageBlocks(view)) => {
    if (destroyed) return;
    if (blocks) rememberShown(blocks);
    keepingView(view, blocks, () => view.dispatch(view.state.tr.setMeta(key, { range } satisfies Asked).setMeta('addToHistory', false)));
  };

  // Looks after a scroll whether the blocks within half a screen of the view are in the page, and
  // if not puts those within a screen in (and takes the others out).
  const look = () => {
    frame = 0;
    if (destroyed) return;
    const state = key.getState(view.state);
    if (!state) return;
    const band = visibleBand(view);
    const height = Math.max(band.bottom - band.top, 200);
    const blocks = pageBlocks(view);
    if (!blocks) return;
    const needed = rangeBetween(view, blocks, band.top - height / 2, band.bottom + height / 2);
    if (!needed || (needed.from >= state.range.from && needed.to <= state.range.to)) return;
    const wanted = rangeBetween(view, blocks, band.top - height, band.bottom + height);
    if (wanted) setRange(wanted, blocks);
  };
  const onScroll = () => {
    if (frame === 0 && !destroyed) frame = requestAnimationFrame(look);
  };

  // About a screen of text either side of a block, for the range drawn around a far selection.
  const aroundChars = Math.max(2000, Math.round(margin * 4));
  /**
   * The range around the selection's head when a change moves it, scrolled into view, to a block
   * outside the blocks drawn (Ctrl+End, a jump): that block and about a screen of text either
   * side go in with the same change, rather than the view showing empty boxes around it until the
   * scroll that follows has the page drawn again, a second pass over every block.
   */
  const aroundFarSelection = (tr: Transaction, state: EditorState, drawn: NearRange): NearRange | null => {
    if (!tr.selectionSet || !tr.scrolledIntoView) return null;
    const group = state.doc.firstChild;
    const $head = state.selection.$head;
    if (!group || $head.depth < 1) return null;
    const index = $head.index(1);
    if (index >= group.childCount) return null;
    const range = { from: tr.mapping.map(drawn.from, -1), to: tr.mapping.map(drawn.to, 1) };
    const start = topBlockStart($head);
    if (start === null || (start >= range.from && start < range.to)) return null;
    let first = index;
    let last = index;
    let size = 0;
    while (first > 0 && size < aroundChars) size += group.child(--first).textContent.length;
    size = 0;
    while (last + 1 < group.childCount && size < aroundChars) size += group.child(++last).textContent.length;
    let from = 1;
    for (let each = 0; each < first; each++) from += group.child(each).nodeSize;
    let to = from;
    for (let each = first; each <= last; each++) to += group.child(each).nodeSize;
    return { from, to };
  };

  // The start positions of the top-level blocks of the document last drawn. Resolving a position
  // walks the blocks before it one by one, which for thousands of blocks drawn at once (the rest
  // of a long note) cost seconds; one walk per document serves every block drawn with it.
  let tops: { doc: PmNode; starts: Set<number> } | null = null;
  const isTopLevel = (pos: number): boolean => {
    const doc = view.state.doc;
    if (tops?.doc !== doc) {
      const starts = new Set<number>();
      doc.firstChild?.forEach((_child, offset) => starts.add(1 + offset));
      tops = { doc, starts };
    }
    return tops.starts.has(pos);
  };

  const blockView = (node: PmNode, _view: EditorView, getPos: () => number | undefined, outer: readonly Decoration[]): NodeView => {
    const pos = getPos();
    // Blocks inside blocks are drawn as the library draws them.
    if (pos === undefined || !isTopLevel(pos)) return undefined as unknown as NodeView;
    if (isNear(outer)) {
      const { dom, contentDOM } = DOMSerializer.renderSpec(document, node.type.spec.toDOM!(node));
      return {
        dom,
        contentDOM,
        update: (next, decorations) => {
          if (next.type !== node.type || !next.sameMarkup(node) || !isNear(decorations)) return false;
          node = next;
          return true;
        }
      };
    }
    // One element per far block, the block's outer element itself (what finds a block by its
    // element or its id still finds it): a whole long note added at once puts thousands of these
    // into the page, and the web view's style and layout work, paid in the frame that shows the
    // move, grows with every element.
    const box = document.createElement('div') as FarElement;
    const height = Math.round(heights.of(node));
    const sized = heightClass(height);
    box.className = sized ? `${OUTER_CLASS} ${sized}` : OUTER_CLASS;
    if (!sized) box.style.height = `${height}px`;
    box.setAttribute('data-node-type', 'blockOuter');
    const id = node.attrs.id as string | undefined;
    if (id) box.setAttribute('data-id', id);
    const block = node;
    box.quivetFarText = () => options.textOf(block);
    return {
      dom: box,
      update: (next, decorations) => (next === node || next.eq(node)) && !isNear(decorations),
      ignoreMutation: () => true
    };
  };

  const keeper: Keeper = { aroundFarSelection, blocksChanged: onScroll };
  keepingView(view, drawn, () =>
    around(() => {
      // The plugin's start and its node views in one update: the page is drawn again once.
      const current = (view.props.nodeViews ?? {}) as Record<string, unknown>;
      let state = view.state;
      if (!state.plugins.includes(farBlocksPlugin)) state = state.reconfigure({ plugins: [...state.plugins, farBlocksPlugin] });
      state = state.apply(state.tr.setMeta(key, { range: initial, keeper } satisfies Asked).setMeta('addToHistory', false));
      view.setProps({ state, nodeViews: { ...current, blockContainer: blockView } as never });
    })
  );
  window.addEventListener('scroll', onScroll, { capture: true, passive: true });
  window.addEventListener('resize', onScroll, { passive: true });

  return {
    reveal(element: Node) {
      const group = view.state.doc.firstChild;
      const blocks = pageBlocks(view);
      if (!group || !blocks) return;
      const index = blocks.elements.indexOf(element as Element);
      if (index < 0) return;
      // The block and about a screen's worth of text either side.
      const band = visibleBand(view);
      const chars = Math.max(2000, Math.round((band.bottom - band.top) * 4));
      let first = index;
      let last = index;
      let size = 0;
      while (first > 0 && size < chars) size += group.child(--first).textContent.length;
      size = 0;
      while (last + 1 < group.childCount && size < chars) size += group.child(++last).textContent.length;
      const starts = blocks.starts;
      setRange({ from: starts[first], to: last + 1 < starts.length ? starts[last + 1] : group.content.size + 1 }, blocks);
    },
    setRange,
    destroy() {
      destroyed = true;
      if (frame !== 0) cancelAnimationFrame(frame);
      window.removeEventListener('scroll', onScroll, { capture: true });
      window.removeEventListener('resize', onScroll);
    }
  };
}

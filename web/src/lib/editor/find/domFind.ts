// Finding text in rendered content: every text node under a root, in document order, searched
// without regard to case. An occurrence must lie inside one text node, so text split across
// differently formatted runs (part bold, part not) is not found.
import { foldCase, searchFolded, type FoldedText, type TextMatch } from './matches';
import { TextPiece } from './textRuns';
import { farTextOf } from '../farBlocks';

/** A match inside one text node, with offsets into that node. */
export interface NodeMatch {
  node: Text;
  start: number;
  end: number;
}

// Text inside these is not shown as document text (a code block's language menu, say).
const UNSHOWN_PARENTS = new Set(['OPTION', 'SCRIPT', 'STYLE', 'TEMPLATE', 'TEXTAREA']);

/**
 * The text of every text node under a root, folded once, so that each new query is one pass over
 * one string rather than a new walk over the document.
 */
export class DomTextIndex {
  readonly nodes: Text[] = [];
  /** Offset of each node's first character in the joined text. */
  readonly starts: number[] = [];
  private readonly folded: FoldedText;

  constructor(root: Node) {
    const walker = (root.ownerDocument ?? document).createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const parts: string[] = [];
    let length = 0;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node as Text;
      if (text.data === '' || UNSHOWN_PARENTS.has(text.parentElement?.tagName ?? '')) continue;
      this.nodes.push(text);
      this.starts.push(length);
      parts.push(text.data);
      length += text.data.length;
    }
    this.folded = foldCase(parts.join(''));
  }

  search(query: string): NodeMatch[] {
    if (query === '' || this.nodes.length === 0) return [];
    const starts = this.starts;
    const total = this.folded.text.length;
    // Hits come in order, so the node holding each one is found by walking forward.
    let node = 0;
    const nodeOf = (offset: number) => {
      while (node + 1 < starts.length && starts[node + 1] <= offset) node += 1;
      return node;
    };
    const endOfNodeAt = (offset: number) => {
      const index = nodeOf(offset);
      return index + 1 < starts.length ? starts[index + 1] : total;
    };
    const found: TextMatch[] = searchFolded(this.folded, query, endOfNodeAt);
    node = 0;
    return found.map((match) => {
      const index = nodeOf(match.start);
      const base = starts[index];
      return { node: this.nodes[index], start: match.start - base, end: match.end - base };
    });
  }
}

/** The text nodes under `node` (or the node itself) that a reader sees, in document order. */
function shownTextNodes(node: Node): Text[] {
  if (node.nodeType === Node.TEXT_NODE) {
    const text = node as Text;
    return text.data === '' || UNSHOWN_PARENTS.has(text.parentElement?.tagName ?? '') ? [] : [text];
  }
  const nodes: Text[] = [];
  const walker = (node.ownerDocument ?? document).createTreeWalker(node, NodeFilter.SHOW_TEXT);
  for (let next = walker.nextNode(); next; next = walker.nextNode()) {
    const text = next as Text;
    if (text.data === '' || UNSHOWN_PARENTS.has(text.parentElement?.tagName ?? '')) continue;
    nodes.push(text);
  }
  return nodes;
}

/** One top-level block of the page: its text nodes, folded as one piece. */
export interface PagePiece {
  owner: Node;
  nodes: Text[];
  text: TextPiece;
  /** A block of a long note left out of the page: its text comes from the document, it has no nodes. */
  far?: boolean;
}

/**
 * The rendered text under a root, one piece per top-level block (the children of the library's
 * block group), kept in step with the page: the page's mutations mark the blocks they touch,
 * and a refresh reads again only those, so an edit never costs a walk over a long note.
 */
export class PageText {
  /** Replaced (never changed in place) by every refresh that finds a change. */
  pieces: readonly PagePiece[] = [];
  private container: Node | null = null;
  private relist = true;
  private readonly dirty = new Set<Node>();
  private readonly observer: MutationObserver;

  constructor(
    private readonly root: HTMLElement,
    onChange: () => void
  ) {
    this.observer = new MutationObserver((records) => {
      this.note(records);
      onChange();
    });
    this.observer.observe(root, { childList: true, characterData: true, subtree: true });
  }

  /** Brings the pieces up to date with the page; false when nothing changed since the last. */
  refresh(): boolean {
    this.note(this.observer.takeRecords());
    if (!this.relist && this.dirty.size === 0) return false;
    const container = this.root.querySelector(':scope > .bn-block-group') ?? this.root;
    const previous = new Map<Node, PagePiece>();
    if (container === this.container) for (const piece of this.pieces) previous.set(piece.owner, piece);
    const pieces: PagePiece[] = [];
    for (let child = container.firstChild; child; child = child.nextSibling) {
      let piece = this.dirty.has(child) ? undefined : previous.get(child);
      if (!piece) {
        const far = farTextOf(child);
        if (far) {
          if (far.length > 0) pieces.push({ owner: child, nodes: [], text: new TextPiece(far), far: true });
          continue;
        }
        const nodes = shownTextNodes(child);
        if (nodes.length === 0) continue;
        piece = { owner: child, nodes, text: new TextPiece(nodes.map((node) => node.data)) };
      }
      pieces.push(piece);
    }
    this.container = container;
    this.pieces = pieces;
    this.relist = false;
    this.dirty.clear();
    return true;
  }

  disconnect(): void {
    this.observer.disconnect();
  }

  /** Marks the blocks the mutations touched; a change of the list itself lists them again. */
  private note(records: MutationRecord[]): void {
    const container = this.container;
    for (const record of records) {
      if (this.relist) return;
      let node: Node = record.target;
      while (node.parentNode && node.parentNode !== container) node = node.parentNode;
      if (!container || node === container || node.parentNode !== container) this.relist = true;
      else this.dirty.add(node);
    }
  }
}

/** A range over one match; a static range where the web view has them, as nothing needs it live. */
export function rangeOf(match: NodeMatch): AbstractRange {
  if (typeof StaticRange === 'function') {
    return new StaticRange({ startContainer: match.node, startOffset: match.start, endContainer: match.node, endOffset: match.end });
  }
  const range = (match.node.ownerDocument ?? document).createRange();
  range.setStart(match.node, match.start);
  range.setEnd(match.node, match.end);
  return range;
}

/** One range for each occurrence of `query` under `root`; none for an empty query. */
export function findRangesInElement(root: Node, query: string): AbstractRange[] {
  if (query === '') return [];
  return new DomTextIndex(root).search(query).map(rangeOf);
}

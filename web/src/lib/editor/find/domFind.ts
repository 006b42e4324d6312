// Finding text in rendered content: every text node under a root, in document order, searched
// without regard to case. An occurrence must lie inside one text node, so text split across
// differently formatted runs (part bold, part not) is not found.
import { foldCase, searchFolded, type FoldedText, type TextMatch } from './matches';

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

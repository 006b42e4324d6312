// The text the rich view shows for blocks as they were read, worked out without showing them: a
// long note's blocks not yet in the editor are searched through it. It is cut where the page's
// text nodes are cut (a change of formatting, a line break, an inline node), so a match found
// here is the match the page shows once the block is added.
import type { BlockLike } from '../blocknoteEmpty';

interface InlineLike {
  type?: unknown;
  text?: unknown;
  styles?: Record<string, unknown>;
  href?: unknown;
  content?: unknown;
  props?: Record<string, unknown>;
}

/** Blocks whose text is shown as typed, line ends included, in one run. */
const CODE_BLOCKS = new Set(['codeBlock', 'rawMarkdown']);

/** Key of a text run's formatting: runs with equal keys side by side are one text node. */
function formatKey(styles: Record<string, unknown> | undefined, link: string | null): string {
  const keys = styles ? Object.keys(styles).filter((key) => styles[key] !== false && styles[key] !== undefined) : [];
  keys.sort();
  return `${keys.map((key) => `${key}=${String(styles![key])}`).join(',')}|${link ?? ''}`;
}

class Runs {
  readonly segments: string[] = [];
  private text = '';
  private key: string | null = null;

  /** Text with the formatting `key`; `keepLines` keeps line ends inside the run (code). */
  add(text: string, key: string, keepLines: boolean): void {
    const lines = keepLines ? [text] : text.split('\n');
    lines.forEach((line, index) => {
      if (index > 0) this.cut();
      if (line === '') return;
      if (this.key !== key) this.cut();
      this.key = key;
      this.text += line;
    });
  }

  /** Ends the current run: an inline node, a line break or the end of the block follows. */
  cut(): void {
    if (this.text !== '') this.segments.push(this.text);
    this.text = '';
    this.key = null;
  }

  /** A run of its own, such as an inline node's shown text. */
  alone(text: string): void {
    this.cut();
    if (text !== '') this.segments.push(text);
  }
}

function addInline(runs: Runs, nodes: unknown, keepLines: boolean, link: string | null): void {
  if (typeof nodes === 'string') {
    runs.add(nodes, formatKey(undefined, link), keepLines);
    return;
  }
  if (!Array.isArray(nodes)) return;
  for (const item of nodes as InlineLike[]) {
    if (typeof item === 'string') {
      runs.add(item, formatKey(undefined, link), keepLines);
      continue;
    }
    if (!item || typeof item !== 'object') continue;
    if (item.type === 'text') runs.add(String(item.text ?? ''), formatKey(item.styles, link), keepLines);
    else if (item.type === 'link') addInline(runs, item.content, keepLines, String(item.href ?? ''));
    else if (item.type === 'rawInline') runs.alone(String(item.props?.shown ?? ''));
    else runs.cut();
  }
}

function addBlock(runs: Runs, block: BlockLike): void {
  const type = String(block.type ?? '');
  const props = block.props ?? {};
  if (type === 'mermaid') return;
  if (type === 'table') {
    const rows = (block.content as { rows?: Array<{ cells?: unknown[] }> } | undefined)?.rows ?? [];
    for (const row of rows) {
      for (const cell of row.cells ?? []) {
        addInline(runs, Array.isArray(cell) ? cell : (cell as { content?: unknown })?.content, false, null);
        runs.cut();
      }
    }
  } else if (props.url && props.caption) runs.alone(String(props.caption));
  else if (block.content !== undefined) addInline(runs, block.content, CODE_BLOCKS.has(type), null);
  runs.cut();
  for (const child of block.children ?? []) addBlock(runs, child);
}

/**
 * The text runs the rich view shows for `blocks`, in order, each as one of the page's text nodes
 * would hold it. A diagram shows a drawing made later and is left out.
 */
export function renderedRuns(blocks: readonly BlockLike[]): string[] {
  const runs = new Runs();
  for (const block of blocks) addBlock(runs, block);
  return runs.segments;
}

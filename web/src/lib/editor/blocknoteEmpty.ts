// Empty paragraphs vanish in the editor library's Markdown writer; a paragraph holding a single
// no-break space stands for one in the file, and is turned back into an empty paragraph on load.

export const EMPTY_PARAGRAPH_MARKER = '\u00a0';

/** The fields of a block record that these transforms read; every other field passes through. */
export interface BlockLike {
  type?: string;
  content?: unknown;
  children?: BlockLike[];
  props?: Record<string, unknown>;
  [key: string]: unknown;
}

interface TextNode {
  type: 'text';
  text?: string;
  styles?: Record<string, unknown>;
}

function isTextNode(node: unknown): node is TextNode {
  return typeof node === 'object' && node !== null && (node as { type?: unknown }).type === 'text';
}

function isVisuallyEmpty(content: unknown): boolean {
  if (content === undefined || content === null) return true;
  if (typeof content === 'string') return content === '';
  if (!Array.isArray(content)) return true;
  return content.every((node) => isTextNode(node) && (node.text === undefined || node.text === ''));
}

function markEmpty(blocks: BlockLike[]): void {
  for (const block of blocks) {
    if (block.type === 'paragraph' && isVisuallyEmpty(block.content)) {
      block.content = [{ type: 'text', text: EMPTY_PARAGRAPH_MARKER, styles: {} }];
    }
    if (Array.isArray(block.children)) markEmpty(block.children);
  }
}

/** A marked deep copy: the input is the editor's live document and must stay untouched. */
export function wrapEmptyParagraphs<T extends BlockLike>(blocks: readonly T[]): T[] {
  const copy = JSON.parse(JSON.stringify(blocks)) as T[];
  markEmpty(copy);
  return copy;
}

function isMarkerOnly(content: unknown): boolean {
  if (!Array.isArray(content) || content.length !== 1) return false;
  const node = content[0];
  if (!isTextNode(node) || node.text !== EMPTY_PARAGRAPH_MARKER) return false;
  return node.styles === undefined || node.styles === null || Object.keys(node.styles).length === 0;
}

/** Changes the blocks in place; applying it twice changes nothing more. */
export function unwrapEmptyParagraphs<T extends BlockLike>(blocks: T[]): T[] {
  for (const block of blocks) {
    if (block.type === 'paragraph' && isMarkerOnly(block.content)) block.content = [];
    if (Array.isArray(block.children)) unwrapEmptyParagraphs(block.children);
  }
  return blocks;
}

// Writes a text into an element with some of its characters in <mark> (the fuzzy match
// positions). Rows are reused from key to key, so this replaces the element's children directly:
// a few text nodes and marks per row, with nothing kept per character.

const written = new WeakMap<Element, string>();

/**
 * Fills `node` with `text`, the characters at `indices` (minus `offset`) marked; positions outside
 * the text are ignored. Does nothing when the node already shows the same text and marks.
 */
export function writeMarked(node: Element, text: string, indices: readonly number[] = [], offset = 0): void {
  const at: number[] = [];
  for (const index of indices) {
    const position = index - offset;
    if (position >= 0 && position < text.length) at.push(position);
  }
  // Multi-word queries can give positions out of order, and a position may repeat.
  at.sort((a, b) => a - b);
  const signature = `${text}\u0000${at.join(',')}`;
  if (written.get(node) === signature) return;
  written.set(node, signature);

  const document = node.ownerDocument;
  const parts: Node[] = [];
  let plainFrom = 0;
  let n = 0;
  while (n < at.length) {
    const start = at[n];
    let end = start + 1;
    n++;
    while (n < at.length && at[n] <= end) {
      end = Math.max(end, at[n] + 1);
      n++;
    }
    if (start > plainFrom) parts.push(document.createTextNode(text.slice(plainFrom, start)));
    const mark = document.createElement('mark');
    mark.textContent = text.slice(start, end);
    parts.push(mark);
    plainFrom = end;
  }
  if (plainFrom < text.length) parts.push(document.createTextNode(text.slice(plainFrom)));
  node.replaceChildren(...parts);
}

/** The same as an attachment: `{@attach marked(text, indices)}`. */
export const marked =
  (text: string, indices?: readonly number[], offset = 0) =>
  (node: Element): void =>
    writeMarked(node, text, indices, offset);

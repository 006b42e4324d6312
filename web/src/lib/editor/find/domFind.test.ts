import { describe, expect, it } from 'vitest';
import { findRangesInElement } from './domFind';

function rendered(html: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = html;
  return root;
}

const covered = (root: Node, query: string) =>
  findRangesInElement(root, query).map((range) => {
    const text = (range.startContainer as Text).data;
    expect(range.endContainer).toBe(range.startContainer);
    return text.slice(range.startOffset, range.endOffset);
  });

describe('findRangesInElement', () => {
  it('finds occurrences in every text node, in document order, ignoring case', () => {
    const root = rendered('<h1>Apple pie</h1><p>An <b>APPLE</b> a day, apples</p><pre><code>apple()</code></pre>');
    expect(covered(root, 'apple')).toEqual(['Apple', 'APPLE', 'apple', 'apple']);
  });

  it('does not find text split across formatting, nor join neighbouring nodes', () => {
    const root = rendered('<p><b>bo</b>ld</p><p>ab</p><p>cd</p>');
    expect(covered(root, 'bold')).toEqual([]);
    expect(covered(root, 'bc')).toEqual([]);
    // A node whose text ends in a partial hit still yields the hits of the next node.
    const tail = rendered('<p>xaa</p><p>aab</p>');
    expect(covered(tail, 'aa')).toEqual(['aa', 'aa']);
  });

  it('keeps ranges on the right characters after a length-changing character', () => {
    const root = rendered('<p>İİ <i>x</i> word</p><p>İ WORD</p>');
    const ranges = findRangesInElement(root, 'word');
    expect(ranges.map((range) => [range.startOffset, range.endOffset])).toEqual([
      [1, 5],
      [2, 6]
    ]);
    expect(findRangesInElement(root, '')).toEqual([]);
  });
});

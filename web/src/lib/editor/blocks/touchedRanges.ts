import type { Transaction } from 'prosemirror-state';

/**
 * Positions of the transaction's new document that its steps replaced or changed, so that a
 * plugin can redo its work there only. A range may be empty: a deletion leaves a point.
 */
export function touchedRanges(tr: Transaction): Array<[number, number]> {
  const ranges: Array<[number, number]> = [];
  tr.mapping.maps.forEach((map, index) => {
    const after = tr.mapping.slice(index + 1);
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      ranges.push([after.map(newStart, -1), after.map(newEnd, 1)]);
    });
    // Attribute steps change a node without replacing anything, so their map is empty.
    const step = tr.steps[index] as unknown as { pos?: unknown };
    if (typeof step.pos === 'number') {
      const at = after.map(step.pos, 1);
      ranges.push([at, at + 1]);
    }
  });
  return ranges;
}

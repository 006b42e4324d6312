import { describe, expect, it } from 'vitest';
import { foldCase } from './matches';
import { JoinedPieces, MatchList, TextPiece } from './textRuns';

function found(pieces: string[][], query: string, first = 0, base = 0) {
  const list = new MatchList();
  new JoinedPieces(pieces.map((runs) => new TextPiece(runs))).search(foldCase(query).text, list, first, base);
  return Array.from({ length: list.length }, (_, index) => {
    const piece = list.piece(index);
    const text = pieces[piece - base].join('');
    return [piece, text.slice(list.start(index), list.end(index))];
  });
}

describe('pieces searched as one text', () => {
  it.each([
    // pieces (each a list of runs), query, expected [piece, matched text]
    [[['aaaa']], 'aa', [[0, 'aa'], [0, 'aa']]],
    // A match never joins two pieces nor two runs, and a partial hit at the end of one does not
    // hide the hits of the next.
    [[['ab'], ['cd']], 'bc', []],
    [[['bo', 'ld']], 'bold', []],
    [[['xaa'], ['aab']], 'aa', [[0, 'aa'], [1, 'aa']]],
    // Empty pieces and runs are stepped over.
    [[[], ['', 'Word'], []], 'word', [[1, 'Word']]],
    // Offsets stay right after characters whose lower case is longer, inside runs and pieces.
    [[['İİ ', 'x', ' word'], ['İ WORD İ']], 'word', [[0, 'word'], [1, 'WORD']]],
    [[['İİ'], ['i']], 'i', [[1, 'i']]]
  ])('%j / %j', (pieces, query, expected) => {
    expect(found(pieces as string[][], query)).toEqual(expected);
  });

  it('starts at a given piece and numbers the pieces from a base', () => {
    expect(found([['one word'], ['two words'], ['WORD three']], 'word', 1, 10)).toEqual([
      [11, 'word'],
      [12, 'WORD']
    ]);
  });
});

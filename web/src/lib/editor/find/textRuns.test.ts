import { describe, expect, it } from 'vitest';
import { foldCase } from './matches';
import { findInFolded, JoinedPieces, MatchList, TextPiece } from './textRuns';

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
    [[['İİ'], ['i']], 'i', [[1, 'i']]],
    // Pieces of one run and of several, plain and not, one after another: each keeps its own rules.
    [[['bo', 'ld bold'], ['bold'], ['İ bold'], ['xbold', 'bold']], 'bold', [[0, 'bold'], [1, 'bold'], [2, 'bold'], [3, 'bold'], [3, 'bold']]]
  ])('%j / %j', (pieces, query, expected) => {
    expect(found(pieces as string[][], query)).toEqual(expected);
  });

  it('starts at a given piece and numbers the pieces from a base', () => {
    expect(found([['one word'], ['two words'], ['WORD three']], 'word', 1, 10)).toEqual([
      [11, 'word'],
      [12, 'WORD']
    ]);
    // Runs of the pieces skipped and of the first one searched still part their text.
    expect(found([['a wo', 'rd'], ['wo', 'rd word'], ['x', 'word']], 'word', 1)).toEqual([
      [1, 'word'],
      [2, 'word']
    ]);
  });
});

describe('one folded text searched into a match list', () => {
  it.each([
    ['aaaa', 'aa', ['aa', 'aa']],
    ['Aa aA', 'aa', ['Aa', 'aA']],
    // Offsets point into the original text after a character whose lower case is longer.
    ['İ word WORD', 'word', ['word', 'WORD']],
    ['İ', 'i', []],
    ['text', '', []]
  ])('%j / %j', (text, query, expected) => {
    const list = new MatchList();
    list.push(9, 0, 0);
    findInFolded(foldCase(text), foldCase(query).text, list, 2);
    const matched = Array.from({ length: list.length - 1 }, (_, at) => {
      expect(list.piece(at + 1)).toBe(2);
      return text.slice(list.start(at + 1), list.end(at + 1));
    });
    // What the list held before stays.
    expect([list.piece(0), list.start(0), list.end(0)]).toEqual([9, 0, 0]);
    expect(matched).toEqual(expected);
  });

  it('grows past its first room', () => {
    const list = new MatchList();
    findInFolded(foldCase('ab'.repeat(5000)), 'b', list);
    expect(list.length).toBe(5000);
    expect([list.start(4999), list.end(4999)]).toEqual([9999, 10000]);
  });
});

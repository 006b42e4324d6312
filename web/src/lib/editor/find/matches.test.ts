import { describe, expect, it } from 'vitest';
import { computeMatches, foldCase, refold } from './matches';
import { FindStore } from './find.svelte';

const texts = (content: string, query: string) =>
  computeMatches(content, query).map((match) => content.slice(match.start, match.end));

describe('computeMatches', () => {
  it.each([
    // content, query, expected [start, end] pairs
    ['aaaa', 'aa', [[0, 2], [2, 4]]],
    ['AaAa', 'aA', [[0, 2], [2, 4]]],
    ['Été été ÉTÉ', 'été', [[0, 3], [4, 7], [8, 11]]],
    ['no match here', 'xyz', []],
    ['anything', '', []],
    ['', 'a', []],
    // A query of spaces is text like any other: it finds the spaces.
    ['a  b c', ' ', [[1, 2], [2, 3], [4, 5]]],
    ['a  b c', '  ', [[1, 3]]],
    ['line one\nline two', 'E\nL', [[7, 10]]]
  ])('%j / %j', (content, query, expected) => {
    expect(computeMatches(content, query).map((match) => [match.start, match.end])).toEqual(expected);
  });

  it('keeps marks in place after characters whose lower case is longer', () => {
    // "İ" lower-cases to two characters; every later match must still point at the original text.
    const content = 'İİİ straße STRASSE word İstanbul WORD';
    expect(texts(content, 'word')).toEqual(['word', 'WORD']);
    expect(computeMatches(content, 'word')[1]).toEqual({ start: content.lastIndexOf('WORD'), end: content.length });
    // The query folds the same way, so "İ" finds itself in any case.
    expect(texts(content, 'İstanbul')).toEqual(['İstanbul']);
    expect(texts(content, 'i̇stanbul')).toEqual(['İstanbul']);
    // A plain "i" matches only part of "İ", which is no match.
    expect(texts(content, 'i')).toEqual([]);
  });

  it('matches capital and small sharp s, and astral letters, without shifting', () => {
    const content = '𐐀x GROẞ groß 𐐨X';
    expect(texts(content, 'groß')).toEqual(['GROẞ', 'groß']);
    expect(texts(content, '𐐨x')).toEqual(['𐐀x', '𐐨X']);
  });

  it('maps folded offsets back to the original text', () => {
    const folded = foldCase('aİb');
    expect(folded.text).toBe('ai̇b');
    expect([0, 1, 2, 3, 4].map((at) => folded.toOriginal(at))).toEqual([0, 1, -1, 2, 3]);
  });
});

describe('the folded copy of an edited text', () => {
  it('equals a fresh folding after edits around length-changing and astral characters', () => {
    let text = 'İstanbul GROẞ 𐐀x word İİ tail';
    let folded = foldCase(text);
    const edits: Array<(t: string) => string> = [
      (t) => `İ${t}`, // a longer folding at the very start
      (t) => t.replace('word', 'WORDİ'), // in the middle, adding one
      (t) => t.replace('İİ', 'i'), // removing two
      (t) => t.replace('𐐀', '𐐁'), // one half of a surrogate pair changes
      (t) => t.replace('𐐁x', '𐐁'), // right after a pair
      (t) => `${t}ẞ`, // at the end
      (t) => t.slice(3), // the start cut away
      () => '', // everything removed
      () => 'Fresh İ text'
    ];
    for (const edit of edits) {
      const next = edit(text);
      folded = refold(folded, text, next);
      text = next;
      const fresh = foldCase(text);
      expect(folded.text).toBe(fresh.text);
      for (let at = 0; at <= fresh.text.length; at += 1) expect(folded.toOriginal(at)).toBe(fresh.toOriginal(at));
    }
  });
});

describe('FindStore', () => {
  it('moves forward and back, wrapping at both ends', () => {
    const store = new FindStore();
    store.setQuery('a');
    store.reportMatches(3);
    expect(store.activeIndex).toBe(0);
    store.next();
    store.next();
    expect(store.activeIndex).toBe(2);
    store.next();
    expect(store.activeIndex).toBe(0);
    store.previous();
    expect(store.activeIndex).toBe(2);
    store.previous();
    expect(store.activeIndex).toBe(1);
  });

  it('keeps a valid position when the matches change and resets one that is gone', () => {
    const store = new FindStore();
    store.setQuery('a');
    store.reportMatches(5);
    store.next();
    store.next();
    store.reportMatches(4); // an edit removed a later match: the current one stays
    expect(store.activeIndex).toBe(2);
    store.reportMatches(2); // the current match is gone: back to the first
    expect(store.activeIndex).toBe(0);
    store.reportMatches(0);
    expect(store.activeIndex).toBe(-1);
    store.next();
    store.previous();
    expect(store.activeIndex).toBe(-1);
    store.reportMatches(2);
    store.setQuery('ab'); // a new query starts over at its first match
    expect(store.activeIndex).toBe(-1);
    store.reportMatches(2);
    expect(store.activeIndex).toBe(0);
  });

  it('asks the field for the focus on every open', () => {
    const store = new FindStore();
    store.open();
    store.open();
    expect(store.focusSeq).toBe(2);
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { computeDocumentStats, countWords } from './documentStats';
import { humanSize } from './humanSize';
import { joinPath } from './path';
import { nextThemeMode } from './themeMode';
import { migrateLsKey } from './localStore';
import { errorText } from '$lib/bridge/errorText';

afterEach(() => {
  localStorage.clear();
});

describe('document statistics', () => {
  it.each([
    ['', 0],
    ['- [x] Done **now**', 2],
    ['## Title', 1],
    ['[Docs](docs.md)', 1],
    ['snake_case', 1],
    ['---\ntitle: A\n---\nBody text', 2],
    ['---\r\ntitle: A\r\n---\r\nBody text', 6],
    ['1. first\n2. second\n> quoted line', 4],
    ['#hashtag stays', 2],
    ['```js\nconst a = 1;\n```', 5],
    ['word\u00a0word\ufeffword', 3]
  ])('%j counts %i words', (text, words) => {
    expect(countWords(text)).toBe(words);
  });

  it('counts characters and tokens on the raw text and rounds reading time', () => {
    expect(computeDocumentStats('')).toEqual({ words: 0, characters: 0, tokens: 0, readingMinutes: 0 });
    expect(computeDocumentStats('abcde')).toMatchObject({ characters: 5, tokens: 2 });
    const words = (count: number) => computeDocumentStats(Array(count).fill('w').join(' ')).readingMinutes;
    expect([words(1), words(100), words(250), words(300)]).toEqual([1, 1, 1, 2]);
  });
});

describe('small helpers', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 3, '5.0 GB']
  ])('humanSize(%i) is %s', (bytes, text) => expect(humanSize(bytes)).toBe(text));

  it('joins vault folders and relative paths', () => {
    expect(joinPath('/home/me/Notes/', '/a/b.md')).toBe('/home/me/Notes/a/b.md');
    expect(joinPath('C:\\Notes', 'a/b.md')).toBe('C:\\Notes/a/b.md');
    expect(joinPath('', 'a.md')).toBe('a.md');
  });

  it('steps through the theme modes in the order the titles announce', () => {
    expect(nextThemeMode('always-dark')).toBe('always-light');
    expect(nextThemeMode('always-light')).toBe('system');
    expect(nextThemeMode('system')).toBe('always-dark');
  });

  it('turns failures into text', () => {
    expect(errorText('Vault not found: x')).toBe('Vault not found: x');
    expect(errorText(new TypeError('bad'))).toBe('TypeError: bad');
  });

  it('moves a legacy storage value only when the new key is empty', () => {
    localStorage.setItem('old', '');
    migrateLsKey('old', 'new');
    expect(localStorage.getItem('new')).toBe('');
    expect(localStorage.getItem('old')).toBeNull();
    localStorage.setItem('old', 'x');
    migrateLsKey('old', 'new');
    expect(localStorage.getItem('new')).toBe('');
    expect(localStorage.getItem('old')).toBe('x');
  });
});

import { describe, expect, it } from 'vitest';
import { file, folder } from '$lib/testing/entries';
import { classifyFile, getExtension, isMarkdownFile, languageForPath } from './fileType';
import { getBaseName, getFileName, getFileNameWithoutExt, getParentPath, joinPath } from './path';
import { computeDropIndex } from './reorder';
import {
  collectAncestors,
  collectDirectories,
  findInsertionTarget,
  pruneExpandedFolders,
  toggleExpanded
} from './tree';


describe('paths', () => {
  it.each([
    [['a/', '/b/', '', 'c'], 'a/b/c'],
    [['/', 'a'], 'a'],
    [['/root/', 'x'], '/root/x'],
    [['C:\\Users\\me\\Vault', 'notes/a.md'], 'C:\\Users\\me\\Vault/notes/a.md'],
    [['', ''], '']
  ])('joinPath %j gives %s', (parts, expected) => {
    expect(joinPath(...parts)).toBe(expected);
  });

  it('splits vault-relative paths at "/" only', () => {
    expect([getParentPath('a.md'), getFileName('a.md')]).toEqual(['', 'a.md']);
    expect([getParentPath('notes/sub/a.md'), getFileName('notes/sub/a.md')]).toEqual(['notes/sub', 'a.md']);
    expect(getFileName('odd\\name.md')).toBe('odd\\name.md');
    expect(getFileNameWithoutExt('.env')).toBe('.env');
    expect(getFileNameWithoutExt('notes/a.tar.gz')).toBe('a.tar');
  });

  it.each([
    ['C:\\Notes\\', 'Notes'],
    ['C:\\Users\\me\\Notes\\\\\\', 'Notes'],
    ['C:\\', 'C:'],
    ['/home/me/vault/', 'vault'],
    ['plain', 'plain']
  ])('getBaseName(%s) is %s', (input, expected) => {
    expect(getBaseName(input)).toBe(expected);
  });
});

describe('tree helpers', () => {
  it('toggles the expansion list without mutating it', () => {
    const list = ['a', 'b'];
    expect(toggleExpanded(toggleExpanded(list, 'c'), 'c')).toEqual(['a', 'b']);
    expect(toggleExpanded(toggleExpanded(list, 'a'), 'a')).toEqual(['b', 'a']);
    expect(list).toEqual(['a', 'b']);
  });

  it('lists proper ancestors outermost first', () => {
    expect(collectAncestors('a/b/c.md')).toEqual(['a', 'a/b']);
    expect(collectAncestors('a.md')).toEqual([]);
    expect(collectAncestors('')).toEqual([]);
  });

  const tree = folder('', [folder('b'), folder('a', [folder('a/c'), file('a/x.md')]), file('top.md')]);

  it('prunes vanished and file entries, keeping order and duplicates', () => {
    expect(pruneExpandedFolders(['b', 'gone', 'a/x.md', 'a/c', 'b', ''], tree)).toEqual(['b', 'a/c', 'b']);
    expect(pruneExpandedFolders(['a'], null)).toEqual([]);
  });

  it('finds where a new entry goes', () => {
    expect(findInsertionTarget(null)).toBe('');
    expect(findInsertionTarget({ relativePath: 'top.md', isDirectory: false })).toBe('');
    expect(findInsertionTarget({ relativePath: 'a/x.md', isDirectory: false })).toBe('a');
    expect(findInsertionTarget({ relativePath: 'a/c', isDirectory: true })).toBe('a/c');
  });

  it('collects every folder but the root, sorted', () => {
    expect(collectDirectories(tree).map((d) => d.relativePath)).toEqual(['a', 'a/c', 'b']);
    expect(collectDirectories(undefined)).toEqual([]);
  });
});

describe('drop index', () => {
  it.each([
    ['a', 'c', true, 2],
    ['a', 'b', false, null],
    ['c', 'a', false, 0],
    ['c', 'b', true, null],
    ['z', 'a', false, null],
    ['a', 'a', true, null],
    ['a', 'zz', true, null]
  ])('%s over %s (after %s) gives %s', (drag, over, after, expected) => {
    expect(computeDropIndex(['a', 'b', 'c'], drag, over, after)).toBe(expected);
  });
});

describe('file kinds', () => {
  it.each([
    ['notes/README.MD', 'markdown'],
    ['page.mdx', 'markdown'],
    ['Readme', 'text'],
    ['LICENSE', 'text'],
    ['LICENSE.txt', 'text'],
    ['.gitignore', 'text'],
    ['.env', 'text'],
    ['x.env', 'text'],
    ['logo.svg', 'image'],
    ['photo.JPG', 'image'],
    ['archive.tar.gz', 'binary'],
    ['app.exe', 'binary'],
    ['data.bin', 'binary'],
    ['folder\\sub\\notes.TXT', 'text'],
    ['noext', 'binary']
  ])('%s is %s', (path, kind) => {
    expect(classifyFile(path)).toBe(kind);
  });

  it('reads extensions and languages from the base name', () => {
    expect(getExtension('.env')).toBe('');
    expect(getExtension('dir.d/a.tar.GZ')).toBe('gz');
    expect(isMarkdownFile('a.markdown')).toBe(true);
    expect(isMarkdownFile('a.md.txt')).toBe(false);
    expect(languageForPath('script.ts')).toBe('javascript');
    expect(languageForPath('Program.cs')).toBe('cpp');
    expect(languageForPath('config.toml')).toBeNull();
    expect(languageForPath('Makefile')).toBeNull();
  });
});

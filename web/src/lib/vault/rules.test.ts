import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$lib/bridge/types';
import { file, folder } from '$lib/testing/entries';
import { createPath, movedPath, renamedPath } from './naming';
import {
  acceptsDrop,
  autoExpanded,
  countBelow,
  filterTree,
  filterTreeOpening,
  refilter,
  findEntry,
  isFolderOpen,
  markdownCounts,
  renameSelection,
  rowWindow,
  scrollToShow,
  visibleRows
} from './treeRules';


const tree = folder('', [
  folder('Alpha', [file('Alpha/notes.md'), folder('Alpha/deep', [file('Alpha/deep/x.txt')])]),
  folder('work', [folder('work/alpine', [file('work/alpine/a.md')]), file('work/b.mdx'), file('work/c.png')]),
  file('readme.md')
]);

const paths = (entry: FileEntry): string[] =>
  (entry.children ?? []).flatMap((child) => [child.relativePath, ...paths(child)]);

describe('filter', () => {
  it('keeps matching folders whole, and other folders with their matching children', () => {
    const drawn = filterTree(tree, 'AL');
    expect(paths(drawn)).toEqual([
      'Alpha',
      'Alpha/notes.md',
      'Alpha/deep',
      'Alpha/deep/x.txt',
      'work',
      'work/alpine',
      'work/alpine/a.md'
    ]);
  });

  it.each([
    ['al', ['work']],
    ['x.txt', ['Alpha', 'Alpha/deep']],
    ['.md', ['Alpha', 'work', 'work/alpine']],
    ['zzz', []]
  ])('opens the ancestors of matches of "%s" but not the matching folders themselves', (filter, opened) => {
    expect([...autoExpanded(tree, filter)].sort()).toEqual(opened);
    // Filtering opens the same folders in the same walk, on the scanned tree or the drawn one.
    const filtered = filterTreeOpening(tree, filter);
    expect([...filtered.opened].sort()).toEqual(opened);
    expect([...autoExpanded(filtered.drawn, filter)].sort()).toEqual(opened);
  });

  it('narrows from the last filtered tree as the text grows, with the same result as from the whole tree', () => {
    let last = null as ReturnType<typeof refilter> | null;
    for (const filter of ['a', 'Al', 'alp', 'al', '', 'x', 'x.T', 'zzz', 'zzzz', 'd']) {
      last = refilter(tree, filter, last);
      const direct = filterTreeOpening(tree, filter);
      expect([paths(last.drawn), [...last.opened].sort()], filter).toEqual([paths(direct.drawn), [...direct.opened].sort()]);
    }
  });

  it.each([
    ['a longer text', 'a', 'al', true],
    ['the same text in another case', 'al', 'AL', true],
    ['a shorter text', 'al', 'a', false],
    ['another text', 'al', 'x', false],
    ['no text before', '', 'a', false]
  ])('cuts from the last filtered tree only for %s', (_label, before, after, narrows) => {
    // A last result with nothing drawn shows which tree the new one was cut from.
    const last = { root: tree, filter: before, drawn: folder('', []), opened: new Set<string>() };
    expect(refilter(tree, after, last).drawn.children!.length === 0).toBe(narrows);
    expect(refilter(folder('', [file('alx.md')]), after, last).drawn.children).toHaveLength(1);
  });

  it('keeps the root with no children when nothing matches, and the tree itself without a filter', () => {
    expect(filterTree(tree, 'zzz').children).toEqual([]);
    expect(filterTree(tree, '')).toBe(tree);
  });
});

describe('folder counts', () => {
  it('count Markdown files anywhere below, by name ending', () => {
    const counts = markdownCounts(tree);
    expect(counts.get('work')).toBe(2);
    expect(counts.get('work/alpine')).toBe(1);
    expect(counts.get('Alpha')).toBe(1);
    expect(counts.get('Alpha/deep')).toBe(0);
  });

  it('count only what a filter leaves', () => {
    expect(markdownCounts(filterTree(tree, 'b.')).get('work')).toBe(1);
  });

  it('count files and folders below for a deletion', () => {
    expect(countBelow(findEntry(tree, 'Alpha')!)).toEqual({ files: 2, folders: 1 });
  });
});

describe('expansion', () => {
  const base = { creatingIn: null, filterActive: false, overrides: new Map<string, boolean>(), effective: new Set(['a']) };

  it.each([
    ['persisted', base, 'a', true],
    ['closed', base, 'b', false],
    ['create field waits inside', { ...base, creatingIn: 'b' }, 'b', true],
    ['override while filtering', { ...base, filterActive: true, overrides: new Map([['a', false]]) }, 'a', false],
    ['override ignored without a filter', { ...base, overrides: new Map([['a', false]]) }, 'a', true],
    ['create beats override', { ...base, creatingIn: 'a', filterActive: true, overrides: new Map([['a', false]]) }, 'a', true]
  ])('%s', (_label, state, path, open) => {
    expect(isFolderOpen(path, state)).toBe(open);
  });

  it('draws a create field first in its folder and open folders with their children', () => {
    const rows = visibleRows(tree, (path) => path === 'work', 'work');
    expect(rows.map((row) => (row.kind === 'create' ? `+${row.depth}` : `${row.entry!.relativePath}@${row.depth}`))).toEqual([
      'Alpha@0',
      'work@0',
      '+1',
      'work/alpine@1',
      'work/b.mdx@1',
      'work/c.png@1',
      'readme.md@0'
    ]);
  });
});

describe('rows in view', () => {
  it('gives every row a unique key, even to entries whose decoded paths collide', () => {
    // "a\xff.md" and "a\xfe.md" both decode to "a\uFFFD.md"; so do two folders.
    const lossy = folder('', [
      folder('d\uFFFD', [file('d\uFFFD/n.md')]),
      folder('d\uFFFD', [file('d\uFFFD/n.md')]),
      file('a\uFFFD.md'),
      file('a\uFFFD.md'),
      file('a\uFFFD.md\u00002')
    ]);
    const rows = visibleRows(lossy, () => true, '');
    expect(rows.map((row) => row.entry?.relativePath ?? '+')).toEqual([
      '+',
      'd\uFFFD',
      'd\uFFFD/n.md',
      'd\uFFFD',
      'd\uFFFD/n.md',
      'a\uFFFD.md',
      'a\uFFFD.md',
      'a\uFFFD.md\u00002'
    ]);
    expect(new Set(rows.map((row) => row.key)).size).toBe(rows.length);
  });

  it('walks only into open folders', () => {
    const big = folder('', [folder('many', Array.from({ length: 5000 }, (_, n) => file(`many/${n}.md`))), file('z.md')]);
    let asked = 0;
    const closed = visibleRows(big, () => (asked++, false), null);
    expect(closed.map((row) => row.key)).toEqual(['many', 'z.md']);
    expect(asked).toBe(1);
    expect(visibleRows(big, () => true, null)).toHaveLength(5002);
  });

  it.each([
    // viewTop, viewHeight, rows, overscan → [start, end]
    ['at the top', 0, 260, 1000, 5, [0, 15]],
    ['scrolled into the middle', 2600, 260, 1000, 5, [95, 115]],
    ['a partly shown row counts', 2613, 260, 1000, 0, [100, 111]],
    ['near the end', 25900, 260, 1000, 5, [991, 1000]],
    ['list starts below the view top', -100, 260, 1000, 0, [0, 7]],
    ['fewer rows than the view holds', 0, 800, 3, 12, [0, 3]],
    ['no rows', 500, 800, 0, 12, [0, 0]],
    ['scrolled past a list that shrank', 26000, 260, 10, 5, [10, 10]]
  ])('windows the rows %s', (_label, viewTop, viewHeight, count, overscan, expected) => {
    const { start, end } = rowWindow(viewTop, viewHeight, 26, count, overscan);
    expect([start, end]).toEqual(expected);
  });

  it.each([
    // previous window, viewTop → [start, end] (12 rows of overscan, a view of 10 rows)
    ['kept while the view stays inside its inner margin', [88, 122], 2600 + 26 * 6, [88, 122]],
    ['moved once the view nears its edge', [88, 122], 2600 + 26 * 7, [95, 129]],
    ['moved when scrolled back up past the margin', [88, 122], 2600 - 26 * 7, [81, 115]],
    ['moved when the list shrank below its end', [88, 122], 2600, [88, 100], 100],
    ['narrowed when the view got shorter', [88, 150], 2600, [88, 122]]
  ])('keeps the rows in the page while scrolling: %s', (_label, [start, end], viewTop, expected, count = 1000) => {
    const previous = { start, end };
    const next = rowWindow(viewTop, 260, 26, count, 12, previous);
    expect([next.start, next.end]).toEqual(expected);
    if (expected[0] === start && expected[1] === end) expect(next).toBe(previous);
  });

  it.each([
    ['in view', 5, 0, 260, null],
    ['above the view', 2, 130, 260, -78],
    ['below the view', 20, 0, 260, 286],
    ['partly below', 9, 0, 250, 10]
  ])('scrolls a selected row into view when it is %s', (_label, index, viewTop, viewHeight, delta) => {
    expect(scrollToShow(index, viewTop, viewHeight, 26)).toBe(delta);
  });
});

describe('drop targets', () => {
  it.each([
    ['notes/a.md', 'notes', false],
    ['a.md', '', false],
    ['notes', 'notes', false],
    ['notes', 'notes/sub', false],
    ['notes', 'notes2', true],
    ['notes/a.md', '', true],
    ['notes/sub', 'other', true]
  ])('%s onto "%s" -> %s', (dragged, target, accepted) => {
    expect(acceptsDrop(dragged, target)).toBe(accepted);
  });
});

describe('rename field selection', () => {
  it.each([
    ['note.md', false, [0, 4]],
    ['.env', false, null],
    ['archive.tar.gz', false, [0, 11]],
    ['folder.v2', true, null]
  ])('%s', (name, isDirectory, range) => {
    expect(renameSelection(name as string, isDirectory as boolean)).toEqual(range);
  });
});

describe('naming', () => {
  it.each([
    ['projets', 'notes', 'file', 'projets/notes.md'],
    ['', 'journal.markdown', 'file', 'journal.markdown'],
    ['', 'Idea.MDX', 'file', 'Idea.MDX'],
    ['a', 'my.folder', 'folder', 'a/my.folder']
  ])('create in "%s" of %s (%s) -> %s', (parent, text, mode, expected) => {
    expect(createPath(parent, text, mode as 'file' | 'folder')).toBe(expected);
  });

  it.each([
    ['notes/plan.md', false, 'final', 'notes/final.md'],
    ['plan.md', false, 'final.markdown', 'final.markdown'],
    ['plan.md', false, 'v1.txt', 'v1.txt.md'],
    ['.env', false, '.env.local', '.env.local'],
    ['img/a.png', false, 'b.png', 'img/b.png'],
    ['img/a.png', false, 'b', 'img/b'],
    ['script.sh', false, 'run.sh', 'run.sh'],
    ['untitled', false, 'named', 'named.md'],
    ['dir/sub', true, 'new.name', 'dir/new.name']
  ])('rename %s (folder %s) to %s -> %s', (path, isDirectory, text, expected) => {
    expect(renamedPath(path as string, isDirectory as boolean, text as string)).toBe(expected);
  });

  it.each([
    ['notes/a.md', 'archive', 'archive/a.md'],
    ['notes/a.md', '', 'a.md'],
    ['x', 'y/z', 'y/z/x']
  ])('move %s into "%s" -> %s', (path, target, expected) => {
    expect(movedPath(path, target)).toBe(expected);
  });
});

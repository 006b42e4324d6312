import { describe, expect, it } from 'vitest';
import {
  buildMarkdownLink,
  cleanLinkPath,
  extractH1,
  findFolderReferrers,
  findReferrers,
  internalLinkCandidates,
  isInternalDocLink,
  linkText,
  normalizeRelative,
  relativeLinkPath,
  resolveLinkTarget,
  rewriteOutgoingRefs,
  rewriteReferencesTo
} from './mdLink';

describe('relativeLinkPath', () => {
  it.each([
    ['notes/2026/idea.md', 'notes/shared/ref.md', '../shared/ref.md'],
    ['notes/idea.md', 'notes/x.md', 'x.md'],
    ['idea.md', 'notes/x.md', 'notes/x.md'],
    ['a/b/c.md', 'x.md', '../../x.md'],
    ['notes/self.md', 'notes/self.md', 'self.md'],
    ['Notes/a.md', 'notes/b.md', '../notes/b.md']
  ])('from %s to %s is %s', (from, to, expected) => {
    expect(relativeLinkPath(from, to)).toBe(expected);
  });
});

describe('link paths', () => {
  it('normalises dot segments without climbing above the root', () => {
    expect(normalizeRelative('a/./b/../c//d')).toBe('a/c/d');
    expect(normalizeRelative('../../x.md')).toBe('x.md');
  });

  it('cleans a destination: brackets, anchor and query gone, decoded once', () => {
    expect(cleanLinkPath('<my note.md>')).toBe('my note.md');
    expect(cleanLinkPath('x%20y.md#part?q')).toBe('x y.md');
    expect(cleanLinkPath('a.md?v=1')).toBe('a.md');
    expect(cleanLinkPath('100%.md')).toBe('100%.md');
    expect(cleanLinkPath('a%2541.md')).toBe('a%41.md');
  });

  it.each(['../notes/x.md', 'x.md', '<x.md>', './x.md'])('%s from notes/idea.md resolves to notes/x.md', (href) => {
    expect(resolveLinkTarget('notes/idea.md', href)).toBe('notes/x.md');
  });

  it('resolves percent-encoded names', () => {
    expect(resolveLinkTarget('notes/idea.md', 'x%20y.md')).toBe('notes/x y.md');
  });

  it('builds links, escaping "]" and bracketing awkward paths', () => {
    expect(buildMarkdownLink('a]b', 'x.md')).toBe('[a\\]b](x.md)');
    expect(buildMarkdownLink('t', 'my note.md')).toBe('[t](<my note.md>)');
    expect(buildMarkdownLink('t', 'f(1).md')).toBe('[t](<f(1).md>)');
  });

  it('uses the title, else the file name without extension', () => {
    expect(linkText('  Title ', 'a/b.md')).toBe('Title');
    expect(linkText(null, 'a/b.md')).toBe('b');
    expect(linkText('   ', 'a/.hidden')).toBe('.hidden');
  });
});

describe('isInternalDocLink', () => {
  it.each([
    ['x.md', true],
    ['../a/X.MD', true],
    ['notes.markdown#intro', true],
    ['<my note.md>', true],
    ['a.md?x=1', true],
    ['x.mdx', false],
    ['', false],
    ['mailto:a@b.md', false],
    ['https://site/a.md', false],
    ['//host/a.md', false],
    ['#section', false],
    ['a%3Ab.md', true],
    ['image.png', false]
  ])('%s -> %s', (href, expected) => {
    expect(isInternalDocLink(href)).toBe(expected);
  });
});

describe('internalLinkCandidates', () => {
  it.each([
    ['notes/idea.md', '/x.md', ['notes/x.md', 'x.md']],
    ['notes/idea.md', '../notes/x.md', ['notes/x.md']],
    ['idea.md', 'x.md', ['x.md']],
    ['notes/idea.md', 'x%20y.md#top', ['notes/x y.md', 'x y.md']]
  ])('%s + %s', (note, href, expected) => {
    expect(internalLinkCandidates(note, href)).toEqual(expected);
  });
});

describe('rewriteReferencesTo', () => {
  // From notes/ref.md, the note notes/old.md moves to archive/new name.md.
  it.each([
    ['a plain link', '[old](old.md)', '[old](<../archive/new name.md>)'],
    ['an anchor', '[a](./old.md#part)', '[a](<../archive/new name.md#part>)'],
    ['a query', '[q](old.md?v=2)', '[q](<../archive/new name.md?v=2>)'],
    ['a climb', '[deep](../notes/old.md)', '[deep](<../archive/new name.md>)'],
    ['a title', '[t](old.md "The title")', '[t](<../archive/new name.md> "The title")'],
    ['a single-quoted title', "[t](old.md 'T')", "[t](<../archive/new name.md> 'T')"],
    ['the root form read from the vault root', '[r](/notes/old.md)', '[r](</archive/new name.md>)'],
    ['the root form read from the folder', '[r](/old.md)', '[r](<../archive/new name.md>)'],
    ['a link after a code span', '`x` [old](old.md)', '`x` [old](<../archive/new name.md>)'],
    ['a fenced code block', '```md\n[c](old.md)\n```', null],
    ['a tilde fence', '~~~\n[c](old.md)\n~~~\n', null],
    ['an unclosed fence', 'text\n```\n[c](old.md)', null],
    ['inline code', 'see `[c](old.md)` here', null],
    ['a double-backtick span', '`` a ` [c](old.md) ``', null],
    ['an image', '![img](old.md)', null],
    ['another note', '[other](other.md)', null],
    ['a reference link', '[ref][1]', null]
  ])('%s', (_name, text, expected) => {
    expect(rewriteReferencesTo(text, 'notes/ref.md', 'notes/old.md', 'archive/new name.md')).toBe(expected ?? text);
  });
});

describe('rewriteOutgoingRefs', () => {
  it.each([
    [
      'a move re-expresses links and images, leaving external ones',
      '![pic](assets/pic.png) [s](sib.md#h) [w](https://x.org) [a](#top) [r](/abs.md) [m](mailto:x@y)',
      'archive/n.md',
      '![pic](../notes/assets/pic.png) [s](../notes/sib.md#h) [w](https://x.org) [a](#top) [r](/abs.md) [m](mailto:x@y)'
    ],
    ['a move keeps a link to itself', '[me](n.md#top) [again](../notes/n.md "T")', 'archive/n.md', '[me](n.md#top) [again](n.md "T")'],
    ['a move leaves code alone', '`[s](sib.md)`\n```\n![p](p.png)\n```', 'archive/n.md', null],
    ['a rename in the folder changes nothing else', '![pic](assets/pic.png) [s](sib.md)', 'notes/b.md', null],
    ['a rename follows a link to itself', '[me](n.md) [s](sib.md)', 'notes/b.md', '[me](b.md) [s](sib.md)']
  ])('%s', (_name, text, newPath, expected) => {
    expect(rewriteOutgoingRefs(text, 'notes/n.md', newPath)).toBe(expected ?? text);
  });
});

describe('referrer counting', () => {
  const notes = [
    { path: 'a.md', content: '[1](notes/t.md) [2](./notes/t.md#x)' },
    { path: 'notes/t.md', content: '[self](t.md)' },
    { path: 'notes/b.md', content: '[x](t.md) ![i](t.md)' },
    { path: 'c.md', content: 'mentions t.md in prose only' },
    { path: 'd.md', content: '![pic](notes/img/p.png) [f](notes)' },
    { path: 'e.md', content: '[t](notes/t.md "Title") [r](/notes/t.md) `[c](notes/t.md)`\n```\n[c](notes/t.md)\n```' }
  ];

  it('counts the links of each other note to the target, titled and root-form ones too, not code', () => {
    expect(findReferrers(notes, 'notes/t.md')).toEqual([
      { path: 'a.md', count: 2 },
      { path: 'notes/b.md', count: 1 },
      { path: 'e.md', count: 2 }
    ]);
  });

  it('counts links and images into a folder, including notes inside it', () => {
    expect(findFolderReferrers(notes, 'notes')).toEqual([
      { path: 'a.md', count: 2 },
      { path: 'notes/t.md', count: 1 },
      { path: 'notes/b.md', count: 2 },
      { path: 'd.md', count: 2 },
      { path: 'e.md', count: 1 }
    ]);
    expect(findFolderReferrers(notes, '')).toEqual([]);
  });
});

describe('extractH1', () => {
  it.each([
    ['# Title', 'Title'],
    ['intro\n## Sub\n# Main ##  ', 'Main'],
    ['---\ntitle: x\n# not this\n---\n# Real', 'Real'],
    ['---\r\na: 1\r\n---\r\n# Win\r\n', 'Win'],
    ['---\nno close\n# Kept', 'Kept'],
    ['#NoSpace', null],
    ['', null]
  ])('%j -> %s', (text, expected) => {
    expect(extractH1(text)).toBe(expected);
  });
});

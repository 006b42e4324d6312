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
  const text = [
    'See [old](old.md) and [again](./old.md#part) and [q](old.md?v=2).',
    'Not this: [other](other.md), ![img](old.md), [ref][1], [t](old.md "title").',
    'Sub: [deep](../notes/old.md)'
  ].join('\n');

  it('points every link to the old note at the new path and keeps anchors and queries', () => {
    const out = rewriteReferencesTo(text, 'notes/ref.md', 'notes/old.md', 'archive/new name.md');
    expect(out).toContain('[old](<../archive/new name.md>)');
    expect(out).toContain('[again](<../archive/new name.md#part>)');
    expect(out).toContain('[q](<../archive/new name.md?v=2>)');
    expect(out).toContain('[deep](<../archive/new name.md>)');
    expect(out).toContain('[other](other.md), ![img](old.md), [ref][1], [t](old.md "title")');
  });

  it('leaves a text without matching links unchanged', () => {
    expect(rewriteReferencesTo('[a](b.md)', 'x.md', 'c.md', 'd.md')).toBe('[a](b.md)');
  });
});

describe('rewriteOutgoingRefs', () => {
  it('re-expresses links and images from the new folder, leaving external ones', () => {
    const text = '![pic](assets/pic.png) [s](sib.md#h) [w](https://x.org) [a](#top) [r](/abs.md) [m](mailto:x@y)';
    const out = rewriteOutgoingRefs(text, 'notes/n.md', 'archive/n.md');
    expect(out).toBe(
      '![pic](../notes/assets/pic.png) [s](../notes/sib.md#h) [w](https://x.org) [a](#top) [r](/abs.md) [m](mailto:x@y)'
    );
  });

  it('changes nothing for a rename in the same folder', () => {
    const text = '![pic](assets/pic.png)';
    expect(rewriteOutgoingRefs(text, 'notes/a.md', 'notes/b.md')).toBe(text);
  });
});

describe('referrer counting', () => {
  const notes = [
    { path: 'a.md', content: '[1](notes/t.md) [2](./notes/t.md#x)' },
    { path: 'notes/t.md', content: '[self](t.md)' },
    { path: 'notes/b.md', content: '[x](t.md) ![i](t.md)' },
    { path: 'c.md', content: 'mentions t.md in prose only' },
    { path: 'd.md', content: '![pic](notes/img/p.png) [f](notes)' }
  ];

  it('counts the links of each other note to the target, in input order', () => {
    expect(findReferrers(notes, 'notes/t.md')).toEqual([
      { path: 'a.md', count: 2 },
      { path: 'notes/b.md', count: 1 }
    ]);
  });

  it('counts links and images into a folder, including notes inside it', () => {
    expect(findFolderReferrers(notes, 'notes')).toEqual([
      { path: 'a.md', count: 2 },
      { path: 'notes/t.md', count: 1 },
      { path: 'notes/b.md', count: 2 },
      { path: 'd.md', count: 2 }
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

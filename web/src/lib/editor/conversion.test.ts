import { describe, expect, it } from 'vitest';
import { EMPTY_PARAGRAPH_MARKER as NBSP, unwrapEmptyParagraphs, wrapEmptyParagraphs, type BlockLike } from './blocknoteEmpty';
import { extractHeadings } from './headings';
import { blockText, normalizeHeadingText } from './headingText';
import { applyImageWidths, extractImageWidths, imageWidthsByUrl, serializeImageWidths } from './imageMarkdown';
import { joinFrontmatter, splitFrontmatter } from './markdown';

describe('front-matter split and join', () => {
  it.each([
    ['---\ntitle: A\n---\nBody', 'title: A', 'Body', '---\ntitle: A\n---\n\nBody'],
    ['---\ntitle: A\n---\n\nBody', 'title: A', 'Body', '---\ntitle: A\n---\n\nBody'],
    ['---\ntitle: A\n---\n\n\nBody', 'title: A', '\nBody', '---\ntitle: A\n---\n\n\nBody'],
    ['---\n---\nBody', '', 'Body', '---\n\n---\n\nBody'],
    ['---\ntitle: a---\nBody', 'title: a', 'Body', '---\ntitle: a\n---\n\nBody'],
    ['---\ntitle: A\n---', 'title: A', '', '---\ntitle: A\n---\n\n'],
    ['---\na: 1\n---x\nb: 2\n---\nBody', 'a: 1\n---x\nb: 2', 'Body', '---\na: 1\n---x\nb: 2\n---\n\nBody']
  ])('%j', (text, frontmatter, body, joined) => {
    expect(splitFrontmatter(text)).toEqual({ frontmatter, body, eol: '\n' });
    expect(joinFrontmatter(frontmatter, body)).toBe(joined);
  });

  it('reads the block of a note with CRLF line ends and joins it back with them', () => {
    const text = '---\r\ntitle: A\r\ntags: [x]\r\n---\r\n\r\nBody\r\n';
    const split = splitFrontmatter(text);
    expect(split).toEqual({ frontmatter: 'title: A\ntags: [x]', body: 'Body\r\n', eol: '\r\n' });
    expect(joinFrontmatter(split.frontmatter, split.body, split.eol)).toBe(text);
  });

  it.each([
    ['opened with CRLF and closed with LF only', '---\r\ntitle: A\n---\nBody'],
    ['a blank line before the block', '\n---\ntitle: A\n---\nBody'],
    ['no closing line', '---\ntitle: A\nBody'],
    ['no block at all', '# Title\n\n---\n']
  ])('has no block when %s', (_, text) => {
    expect(splitFrontmatter(text)).toEqual({ frontmatter: null, body: text, eol: '\n' });
    expect(joinFrontmatter(null, text)).toBe(text);
  });
});

const paragraph = (content: unknown, children: BlockLike[] = []): BlockLike => ({
  id: 'p',
  type: 'paragraph',
  props: { textAlignment: 'left' },
  content,
  children
});
const text = (value: string, styles: Record<string, unknown> = {}) => ({ type: 'text', text: value, styles });
const marker = [{ type: 'text', text: NBSP, styles: {} }];

describe('empty paragraphs', () => {
  it.each([
    ['no content', undefined, marker],
    ['null content', null, marker],
    ['an empty text', '', marker],
    ['an empty list', [], marker],
    ['empty text nodes', [text(''), { type: 'text' }], marker],
    ['a word', [text('a')], [text('a')]],
    ['a link with no text', [{ type: 'link', href: 'x', content: [] }], [{ type: 'link', href: 'x', content: [] }]]
  ])('a paragraph with %s', (_, content, expected) => {
    expect(wrapEmptyParagraphs([paragraph(content)])[0].content).toEqual(expected);
  });

  it('marks nested paragraphs only, and never changes the live blocks', () => {
    const live = [
      { id: 'h', type: 'heading', props: {}, content: [], children: [paragraph([])] },
      paragraph([text('x')], [paragraph([])])
    ];
    const before = JSON.stringify(live);
    const wrapped = wrapEmptyParagraphs(live);
    expect(JSON.stringify(live)).toBe(before);
    expect(wrapped[0].content).toEqual([]);
    expect(wrapped[0].children?.[0].content).toEqual(marker);
    expect(wrapped[1].children?.[0].content).toEqual(marker);
  });

  it.each([
    ['a lone marker', marker, []],
    ['a marker without styles', [{ type: 'text', text: NBSP }], []],
    ['two no-break spaces', [text(NBSP + NBSP)], [text(NBSP + NBSP)]],
    ['a styled marker', [text(NBSP, { bold: true })], [text(NBSP, { bold: true })]],
    ['a marker beside text', [text(NBSP), text('a')], [text(NBSP), text('a')]]
  ])('loading %s', (_, content, expected) => {
    const blocks = [paragraph([], [paragraph(content)])];
    unwrapEmptyParagraphs(blocks);
    unwrapEmptyParagraphs(blocks);
    expect(blocks[0].children?.[0].content).toEqual(expected);
  });
});

describe('image widths', () => {
  it.each([
    ['<img src="a b.png" alt="x]y" width="300">', '![x\\]y](<a b.png>)', [['a b.png', 300]]],
    ["<IMG SRC='c.png' WIDTH='50%'>", '![](c.png)', [['c.png', 50]]],
    ['<img src="d.png" width="300px" height="20" style="x">', '![](d.png)', [['d.png', 300]]],
    ['<img src="e.png" width="0">', '![](e.png)', []],
    ['<img src=f.png width=3>', '<img src=f.png width=3>', []],
    ['<img alt="only">', '<img alt="only">', []],
    ['<img src="a&amp;b&quot;.png" alt="\\">', '![\\\\](a&b".png)', []],
    ['<imgx src="a.png">', '<imgx src="a.png">', []]
  ])('load %s', (input, md, widths) => {
    const result = extractImageWidths(`before ${input} after\n`);
    expect(result.md).toBe(`before ${md} after\n`);
    expect([...result.widthByUrl]).toEqual(widths);
  });

  it('leaves fenced code alone on both sides; an unclosed fence is no region', () => {
    const text = '```html\n<img src="a.png" width="9">\n![](a.png)\n```\n![](a.png)\n~~~\n![](a.png)\n';
    const loaded = extractImageWidths(text);
    expect(loaded.md).toBe(text);
    expect(serializeImageWidths(text, new Map([['a.png', 9]]))).toBe(
      '```html\n<img src="a.png" width="9">\n![](a.png)\n```\n<img src="a.png" width="9">\n~~~\n<img src="a.png" width="9">\n'
    );
  });

  it('writes known widths as tags and escapes attributes', () => {
    const widths = new Map([
      ['a.png', 120.6],
      ['q"<.png', 5]
    ]);
    expect(serializeImageWidths('![cat & "dog"](a.png) ![](q"<.png) ![x](b.png) ![a]b](a.png)', widths)).toBe(
      '<img src="a.png" alt="cat &amp; &quot;dog&quot;" width="121"> <img src="q&quot;&lt;.png" width="5"> ![x](b.png) ![a]b](a.png)'
    );
    expect(serializeImageWidths('![](a.png)', new Map())).toBe('![](a.png)');
  });

  it('applies and collects widths through nested image blocks; the later image wins', () => {
    const image = (url: unknown, previewWidth?: unknown): BlockLike => ({ type: 'image', props: { url, previewWidth } });
    const blocks = [image('a.png'), paragraph([], [image('a.png'), image(7)])];
    applyImageWidths(blocks, new Map([['a.png', 200]]));
    expect(blocks[0].props?.previewWidth).toBe(200);
    expect(blocks[1].children?.[0].props?.previewWidth).toBe(200);
    const saved = [image('a.png', 100.4), image('a.png', 250), image('b.png', 0), image('c.png', Number.NaN), image('d.png')];
    expect([...imageWidthsByUrl(saved)]).toEqual([['a.png', 250]]);
  });
});

describe('headings', () => {
  it('skips front matter and fences, trims closing runs and counts lines of the whole text', () => {
    const text = [
      '---',
      'title: "# not a heading"',
      '---',
      '## Title ##',
      '~~~',
      '# inside tilde fence',
      '```',
      '~~~',
      '####### seven',
      '#nospace',
      '#   ',
      '###### Six **bold**   ',
      '```js',
      '# code',
      '```',
      '# Last'
    ].join('\n');
    expect(extractHeadings(text)).toEqual([
      { level: 2, text: 'Title', line: 4, index: 0 },
      { level: 6, text: 'Six **bold**', line: 12, index: 1 },
      { level: 1, text: 'Last', line: 16, index: 2 }
    ]);
  });

  it('counts an unclosed front matter as body', () => {
    expect(extractHeadings('---\n# A')).toEqual([{ level: 1, text: 'A', line: 2, index: 0 }]);
    expect(extractHeadings('')).toEqual([]);
  });

  it('matches outline text with block text', () => {
    expect(normalizeHeadingText('  **Big**  _small_ `code` [Link](x.md)  ')).toBe('big small code link');
    const block = { content: [{ type: 'text', text: 'Big ' }, { type: 'link', href: 'x', content: [{ type: 'text', text: 'Link' }] }, 5] };
    expect(blockText(block)).toBe('Big Link');
    expect(blockText({ content: 'plain' })).toBe('plain');
    expect(blockText({})).toBe('');
  });
});

describe('probe difference summary', () => {
  it('lists up to three differing lines', async () => {
    const { diffSummary } = await import('./roundTrip');
    expect(diffSummary('a\nb', 'a\nb')).toBe('— identical —');
    expect(diffSummary('a\n- b\nc\nd\ne', 'a\n* b\nC\nD\nE').split('\n')).toEqual([
      'source: 5 lines / 11 chars',
      'export: 5 lines / 11 chars',
      'L2',
      '- "- b"',
      '+ "* b"',
      'L3',
      '- "c"',
      '+ "C"',
      'L4',
      '- "d"',
      '+ "D"',
      '…(more diffs above; see panels)'
    ]);
  });
});

describe('source line ranges', () => {
  it.each([
    [1, { line: 1, start: 0, end: 3 }],
    [2, { line: 2, start: 4, end: 4 }],
    [3, { line: 3, start: 5, end: 10 }],
    [0, { line: 1, start: 0, end: 3 }],
    [99, { line: 3, start: 5, end: 10 }]
  ])('line %i', async (lineNumber, expected) => {
    const { lineRange } = await import('./sourceJump');
    expect(lineRange('one\n\nthree', lineNumber)).toEqual(expected);
  });
});

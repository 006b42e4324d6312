// The probe's sample notes. They use carriage-return line ends on purpose, as notes written on
// Windows do, so the first sample's front matter is not recognised as a block.
import type { ProbeSample } from '$lib/editor/roundTrip';

const crlf = (lines: string[]) => lines.join('\r\n');

export const SAMPLES: ProbeSample[] = [
  {
    id: '01-frontmatter',
    label: '01 — frontmatter + headings + lists',
    source: crlf([
      '---',
      'title: Round trip',
      'tags: [probe, markdown]',
      'date: 2026-05-14',
      'published: false',
      '---',
      '',
      '# Heading one',
      '',
      'Some **bold** text.',
      '',
      '## Heading two',
      '',
      '1. first',
      '2. second',
      '',
      '### Heading three',
      '',
      '- apple',
      '- pear',
      '  - nested',
      ''
    ])
  },
  {
    id: '02-rich',
    label: '02 — table + code + tasks + quote',
    source: crlf([
      '| name | value |',
      '| --- | --- |',
      '| a | 1 |',
      '| b | 2 |',
      '',
      '```typescript',
      'const answer: number = 42;',
      '```',
      '',
      '```',
      'plain fence',
      '```',
      '',
      '- [ ] open task',
      '- [x] done task',
      '  - [ ] nested task',
      '',
      '> a quoted line',
      ''
    ])
  },
  {
    id: '03-inline',
    label: '03 — links + emphases + hr',
    source: crlf([
      'Text with **bold**, *italic*, ~~strike~~ and `inline code`.',
      '',
      'An [inline link](https://example.com) and [another](notes/other.md).',
      '',
      '---',
      '',
      'An autolink: <https://example.org>',
      ''
    ])
  }
];

export const HIGHLIGHT_SAMPLE = [
  '```ts',
  'const greeting: string = "hello";',
  'console.log(greeting);',
  '```',
  '',
  '```mermaid',
  'graph TD;',
  '    A[Start] --> B[End]',
  '```',
  ''
].join('\n');

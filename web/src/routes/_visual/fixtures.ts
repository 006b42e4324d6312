// Fixed contents of the screenshot page's fixtures.

export const EDITOR_FIXTURES = {
  headings: [
    '# Heading one',
    '',
    '## Heading two',
    '',
    '### Heading three',
    '',
    '#### Heading four',
    '',
    '##### Heading five',
    '',
    'A paragraph with **bold**, *italic*, `inline code` and a [link](https://example.com).',
    ''
  ].join('\n'),
  frontmatter: [
    '---',
    'title: Field notes',
    'tags:',
    '  - botany',
    '  - travel',
    'date: 2026-05-14',
    'published: true',
    'rating: 4.5',
    '---',
    '',
    '# Field notes',
    '',
    'The body starts after the front matter.',
    ''
  ].join('\n'),
  'frontmatter-empty': '# No front matter\n\nThis note has none.\n',
  'frontmatter-error': ['---', 'title: Broken', '  tags:', ' - a', '---', '', '# Broken front matter', '', 'The block above is indented wrongly.', ''].join('\n'),
  slash: '# Slash menu\n\nType a slash at the start of an empty line to insert a block.\n\n',
  toolbar: '# Formatting toolbar\n\nSelect some of this text to format it: **bold**, *italic*, ~~struck~~ and `code`.\n',
  'long-doc': '',
  link: '# Links\n\nRead [the guide](https://example.com/guide) or open [another note](notes/other.md).\n',
  table: ['A paragraph before the table.', '', '| Name | Kind | Count |', '| --- | --- | --- |', '| Oak | Tree | 3 |', '| Fern | Plant | 12 |', '', 'A paragraph after it.', ''].join('\n'),
  'task-list': ['# Tasks', '', '- [x] Done task', '- [ ] Open task', '  - [x] Nested done', '  - [ ] Nested open', '- [ ] Last task', ''].join('\n')
} as const;

const FILLER =
  'Lorem ipsum dolor sit amet, consectetur adipiscing elit. Integer nec odio. Praesent libero. Sed cursus ante dapibus diam. Sed nisi. Nulla quis sem at nibh elementum imperdiet.';

export const LONG_DOC = Array.from({ length: 80 }, (_, index) => `## Section ${index + 1}\n\n${FILLER}\n`).join('\n');

export const SHORT_DOC = '# Welcome\n\nA short note shown inside the application frame.\n\n- one\n- two\n';

export const fakeFiles = (count: number): string[] =>
  Array.from({ length: count }, (_, index) => `note-${String(index + 1).padStart(2, '0')}-${['ideas', 'journal', 'draft', 'meeting'][index % 4]}.md`);

export type EditorFixture = keyof typeof EDITOR_FIXTURES;
export const LAYOUT_FIXTURES = [
  'app-shell',
  'sidebar-overflow',
  'editor-overflow',
  'empty-state',
  'empty-state-no-recents',
  'window-chrome',
  'window-chrome-collapsed'
] as const;
export type LayoutFixture = (typeof LAYOUT_FIXTURES)[number];
export type Fixture = EditorFixture | LayoutFixture;

export const FIXTURES: readonly Fixture[] = [...(Object.keys(EDITOR_FIXTURES) as EditorFixture[]), ...LAYOUT_FIXTURES];

const LIGHT_THEMES = new Set(['vardeck-light', 'terracotta', 'rose', 'amber', 'ink', 'plum']);

/** The fixture and theme a query asks for; an unknown fixture shows the default one. */
export function readVisualQuery(search: string): { fixture: Fixture; theme: string; light: boolean } {
  const params = new URLSearchParams(search);
  const asked = params.get('fixture') ?? '';
  const fixture = (FIXTURES as readonly string[]).includes(asked) ? (asked as Fixture) : 'headings';
  const value = params.get('theme');
  const theme = value === 'light' ? 'vardeck-light' : !value || value === 'dark' ? 'vardeck-dark' : value;
  return { fixture, theme, light: LIGHT_THEMES.has(theme) };
}

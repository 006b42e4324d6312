// Fixed contents of the screenshot page's fixtures.
import type { ChangelogModal } from '$lib/updates/changelogStore.svelte';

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
  'window-chrome-collapsed',
  'settings-page',
  'changelog'
] as const;
export type LayoutFixture = (typeof LAYOUT_FIXTURES)[number];
export type Fixture = EditorFixture | LayoutFixture;

export const FIXTURES: readonly Fixture[] = [...(Object.keys(EDITOR_FIXTURES) as EditorFixture[]), ...LAYOUT_FIXTURES];

const LIGHT_THEMES = new Set(['vardeck-light', 'terracotta', 'rose', 'amber', 'ink', 'plum']);

/** The settings sections the settings-page fixture can open; any other name shows appearance. */
export const VISUAL_SETTINGS_SECTIONS = ['general', 'appearance', 'typography', 'mcp', 'advanced'] as const;
export type VisualSettingsSection = (typeof VISUAL_SETTINGS_SECTIONS)[number];

export interface VisualQuery {
  fixture: Fixture;
  theme: string;
  light: boolean;
  section: VisualSettingsSection;
}

/** The fixture and theme a query asks for; an unknown fixture shows the default one. */
export function readVisualQuery(search: string): VisualQuery {
  const params = new URLSearchParams(search);
  const asked = params.get('fixture') ?? '';
  const fixture = (FIXTURES as readonly string[]).includes(asked) ? (asked as Fixture) : 'headings';
  const value = params.get('theme');
  const theme = value === 'light' ? 'vardeck-light' : !value || value === 'dark' ? 'vardeck-dark' : value;
  const askedSection = params.get('section') ?? '';
  const section = (VISUAL_SETTINGS_SECTIONS as readonly string[]).includes(askedSection)
    ? (askedSection as VisualSettingsSection)
    : 'appearance';
  return { fixture, theme, light: LIGHT_THEMES.has(theme), section };
}

const LONG_EN = [
  'Notes that hold long tables now scroll sideways inside the editor instead of pushing the whole window wider',
  'The vault sidebar remembers which folders were open for every vault, also after the application restarts',
  'Search across the vault keeps its results on screen while a newer search is still running in the background',
  'Pasting several images at once stores each of them in the assets folder with its own unique file name',
  'Links to headings inside other notes are followed to the right heading, also when its text holds accents',
  'The release notes open once after an update and list every change since the version you last acknowledged',
  'Themes made in the theme editor can be exported, shared with a colleague and imported again without a loss',
  'Front matter written with unusual indentation is shown as raw text instead of being rewritten on save'
];

const LONG_FR = [
  'Les notes qui contiennent de longs tableaux défilent maintenant sur le côté dans l’éditeur au lieu d’élargir toute la fenêtre',
  'La barre latérale se souvient des dossiers ouverts pour chaque vault, même après le redémarrage de l’application',
  'La recherche dans le vault garde ses résultats à l’écran pendant qu’une recherche plus récente tourne encore en arrière-plan',
  'Coller plusieurs images d’un coup range chacune d’elles dans le dossier des ressources sous son propre nom unique',
  'Les liens vers les titres d’autres notes mènent au bon titre, même quand son texte contient des accents',
  'Les notes de version s’ouvrent une fois après une mise à jour et listent tout ce qui a changé depuis la dernière version vue',
  'Les thèmes créés dans l’éditeur de thèmes s’exportent, se partagent avec un collègue et se réimportent sans perte',
  'Le front matter écrit avec une indentation inhabituelle s’affiche comme texte brut au lieu d’être réécrit à l’enregistrement'
];

const longItems = () => LONG_EN.map((en, index) => ({ en, fr: LONG_FR[index] }));

/** The release-notes dialog of the changelog fixture: eight long items in each category. */
export const CHANGELOG_FIXTURE: ChangelogModal = {
  from: '0.1.0-alpha.12',
  to: '0.1.0-beta.1',
  entries: [
    {
      version: '0.1.0-beta.1',
      date: '2026-06-21',
      sections: { nouveautes: longItems(), ameliorations: longItems(), corrections: longItems() }
    }
  ]
};

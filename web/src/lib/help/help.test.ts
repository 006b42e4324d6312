import { describe, expect, it } from 'vitest';
import { getHelpDoc, helpEn, helpFr } from './content';
import { parseInline, stripInline } from './inline';
import { activeSectionFor } from './scrollSpy';
import { buildHelpSearchIndex, searchHelp } from './search';
import { parseShortcut } from './shortcut';
import type { HelpDoc } from './types';
import { assertHelpDocsParity, assertHelpDocValid } from './validate';

const STRUCTURE: Record<string, string> = {
  principe: 'p p l3',
  vaults: 'p h p c h p l2 h p',
  bibliotheque: 'p h p h p h l3 c',
  ouvrir: 'p t2x4 p',
  editer: 'p l2 h l4',
  sauvegarde: 'p l2 p p',
  onglets: 'p s2 p',
  palette: 'p p t3x3 p',
  recherche: 'l2',
  themes: 'p p l2 p p',
  reglages: 'p l5 p',
  mcp: 'p c h p h p h p h p c h p h p t2x11 h p t2x4 h l5',
  raccourcis: 's12 c',
  'bon-a-savoir': 'l4'
};

function shape(doc: HelpDoc): Record<string, string> {
  return Object.fromEntries(
    doc.sections.map((section) => [
      section.id,
      section.blocks
        .map((block) => {
          switch (block.kind) {
            case 'list':
              return `l${block.items.length}`;
            case 'table':
              return `t${block.columns.length}x${block.rows.length}`;
            case 'shortcuts':
              return `s${block.rows.length}`;
            default:
              return block.kind.charAt(0);
          }
        })
        .join(' ')
    ])
  );
}

describe('help content', () => {
  it.each([
    ['en', helpEn],
    ['fr', helpFr]
  ])('the %s doc is valid and has the fourteen sections in order', (_, doc) => {
    expect(() => assertHelpDocValid(doc)).not.toThrow();
    expect(Object.keys(shape(doc))).toEqual(Object.keys(STRUCTURE));
    expect(shape(doc)).toEqual(STRUCTURE);
  });

  it('keeps both languages in the same structure and chooses by locale', () => {
    expect(() => assertHelpDocsParity(helpEn, helpFr)).not.toThrow();
    expect(getHelpDoc('en')).toBe(helpEn);
    expect(getHelpDoc('fr')).toBe(helpFr);
    expect(getHelpDoc('de')).toBe(helpFr);
  });

  it('the checks catch a broken doc', () => {
    const broken: HelpDoc = {
      sections: [
        { id: 'a', title: 'A', blocks: [{ kind: 'table', columns: ['x', 'y'], rows: [['only one']] }] }
      ]
    };
    expect(() => assertHelpDocValid(broken)).toThrow(/wrong length/);
    expect(() => assertHelpDocValid({ sections: [{ id: 'a', title: 'A', blocks: [] }, { id: 'a', title: 'B', blocks: [] }] })).toThrow(/duplicate/);
    expect(() => assertHelpDocValid({ sections: [{ id: 'a', title: 'A', icon: 'nope' as never, blocks: [] }] })).toThrow(/icon/);
    expect(() => assertHelpDocsParity(helpEn, { sections: [...helpFr.sections].reverse() })).toThrow();
  });
});

describe('help search', () => {
  it('finds nothing for blank queries and the palette section in both languages', () => {
    expect(searchHelp(helpEn, '   ')).toEqual([]);
    for (const doc of [helpEn, helpFr]) {
      const ids = new Set(searchHelp(doc, 'PALETTE').map((entry) => entry.sectionId));
      expect(ids).toContain('palette');
    }
  });

  it('indexes the title with every block, markup removed and tokens spaced', () => {
    const doc: HelpDoc = {
      sections: [
        {
          id: 's',
          title: 'Keys',
          blocks: [
            { kind: 'paragraph', text: 'plain**bold** and `co**de**`' },
            { kind: 'shortcuts', rows: [{ keys: '⌘K', label: 'Palette' }] }
          ]
        }
      ]
    };
    expect(buildHelpSearchIndex(doc).map((entry) => entry.text)).toEqual(['Keys plain bold and co**de**', 'Keys Palette ⌘K']);
    expect(searchHelp(doc, 'plainbold')).toEqual([]);
    expect(searchHelp(doc, 'plain bold')).toHaveLength(1);
    expect(searchHelp(doc, 'keys')).toHaveLength(2);
  });
});

describe('inline markup', () => {
  it.each([
    ['a **b** `c`', [{ kind: 'text', text: 'a ' }, { kind: 'bold', text: 'b' }, { kind: 'text', text: ' ' }, { kind: 'code', text: 'c' }]],
    ['`**x**`', [{ kind: 'code', text: '**x**' }]],
    ['**open', [{ kind: 'text', text: '**open' }]]
  ])('%s', (text, tokens) => {
    expect(parseInline(text)).toEqual(tokens);
  });

  it('strips to visible words', () => {
    expect(stripInline('Use **⌘K** to open')).toBe('Use ⌘K to open');
  });
});

describe('shortcut texts', () => {
  const caps = (keys: string) => parseShortcut(keys).map((part) => (part.kind === 'key' ? part.text : `[${part.text}]`));

  it.each([
    ['⌘⇧F', ['⌘', '⇧', 'F']],
    ['⌘G / ⇧⌘G', ['⌘', 'G', '[/]', '⇧', '⌘', 'G']],
    ['⌘1–⌘9', ['⌘', '1', '[–]', '⌘', '9']],
    ['⌘+ / ⌘− / ⌘0', ['⌘', '+', '[/]', '⌘', '−', '[/]', '⌘', '0']],
    ['Enter', ['Enter']],
    ['⌘,', ['⌘', ',']]
  ])('%s', (keys, expected) => {
    expect(caps(keys)).toEqual(expected);
  });
});

describe('scroll spy', () => {
  const positions = [
    { id: 'a', top: 0 },
    { id: 'b', top: 500 },
    { id: 'c', top: 900 }
  ];
  it.each([
    [0, 0, 'a'],
    [403, 96, 'a'],
    [404, 96, 'b'],
    [2000, 96, 'c']
  ])('at %d with offset %d the active section is %s', (scrollTop, offset, expected) => {
    expect(activeSectionFor(positions, scrollTop, offset)).toBe(expected);
  });

  it('gives none without sections and the first one before any top', () => {
    expect(activeSectionFor([], 10)).toBeNull();
    expect(activeSectionFor([{ id: 'x', top: 50 }], 0)).toBe('x');
  });
});

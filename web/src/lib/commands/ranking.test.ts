import fuzzysort from 'fuzzysort';
import { describe, expect, it, vi } from 'vitest';
import { rankCommands, resolveCommands, type Translate } from './fuzzy';
import { rankFiles as rankedView, type FilePaletteEntry } from './fuzzyFiles';
import type { Command } from './registry.svelte';

const labels: Record<string, string> = {
  'commands.file.new': 'New File',
  'commands.settings.open': 'Open Settings',
  'commands.settings.general': 'Settings: General',
  'commands.editor.zoom.reset': 'Reset Zoom',
  'commands.help.howItWorks': 'How Quivet works',
  'commands.vault.add': 'Add Vault…',
  'commands.file.save': 'Save File',
  'common.revealIn.windows': 'Show in Explorer'
};
const translate: Translate = (key) => labels[key] ?? key;

const make = (id: string, labelKey: string, extra: Partial<Command> = {}): Command =>
  ({ id, labelKey, handler: vi.fn(), ...extra }) as Command;

const catalogue = [
  make('help', 'commands.help.howItWorks', { group: 'Help' }),
  make('settings.open', 'commands.settings.open', { group: 'Settings' }),
  make('zoom.reset', 'commands.editor.zoom.reset', { group: 'View' }),
  make('vault.add', 'commands.vault.add', { group: 'Vault' }),
  make('file.new', 'commands.file.new', { group: 'File' }),
  make('settings.general', 'commands.settings.general', { group: 'Settings' }),
  make('file.save', 'commands.file.save', { group: 'File', hidden: true }),
  make('guarded', 'commands.file.new', { group: 'File', when: () => false }),
  make('reveal', 'common.revealIn.linux', { group: 'File', labelKeyFn: () => 'common.revealIn.windows' }),
  make('orphan', 'commands.file.new')
];

describe('command ranking', () => {
  const resolved = resolveCommands(catalogue, translate);

  it('groups an empty query, recent commands first within their group, hidden and guarded left out', () => {
    const ranked = rankCommands(resolved, '  ', ['settings.general', 'file.save', 'guarded', 'help']);
    expect(ranked.map((row) => row.command.id)).toEqual([
      'file.new',
      'reveal',
      'zoom.reset',
      'vault.add',
      'settings.general',
      'settings.open',
      'help',
      'orphan'
    ]);
    expect(ranked.every((row) => row.matchIndices === undefined)).toBe(true);
  });

  it('matches letters in order, with the positions of the match', () => {
    const ranked = rankCommands(resolved, 'set', []);
    const ids = ranked.map((row) => row.command.id);
    expect(ids).toEqual(expect.arrayContaining(['settings.open', 'settings.general', 'zoom.reset']));
    expect(ids).not.toContain('file.save');
    const general = ranked.find((row) => row.command.id === 'settings.general')!;
    expect(general.matchIndices).toEqual([0, 1, 2]);
  });

  it('ranks by the label shown, so a per-platform label is found by its own words', () => {
    expect(rankCommands(resolved, 'explorer', [])[0].command.id).toBe('reveal');
  });
});

const file = (relativePath: string, vaultId = 'v'): FilePaletteEntry => ({
  vaultId,
  relativePath,
  name: relativePath.slice(relativePath.lastIndexOf('/') + 1)
});

// Every ranked row, read as the palette reads them.
const rankFiles = (...args: Parameters<typeof rankedView>) => rankedView(...args).slice();

describe('file ranking', () => {
  const files = [file('ideas/plan.md'), file('notes/idea.md'), file('a.md'), file('b.md'), file('open.md')];

  it('puts a name match above a match found only in the folder, and never lists the active note', () => {
    const ranked = rankFiles(files, 'idea', [], new Set(['v::open.md']));
    expect(ranked.map((row) => row.entry.relativePath)).toEqual(['notes/idea.md', 'ideas/plan.md']);
    expect(ranked[0].matchInName).toEqual([0, 1, 2, 3]);
    expect(ranked[1].matchInName).toBeUndefined();
    expect(ranked[1].matchInPath).toEqual([0, 1, 2, 3]);
    expect(rankFiles(files, 'open', [], new Set(['v::open.md']))).toEqual([]);
    // At the vault root the path is the name: its positions are the path's too.
    const root = rankFiles(files, 'a.m', []).find((row) => row.entry.relativePath === 'a.md')!;
    expect(root.matchInName).toEqual([0, 1, 2]);
    expect(root.matchInPath).toEqual([0, 1, 2]);
  });

  it('lists recent notes first with an empty query, skipping other vaults and missing notes', () => {
    const recent = [
      { vaultId: 'v', relativePath: 'b.md' },
      { vaultId: 'w', relativePath: 'a.md' },
      { vaultId: 'v', relativePath: 'gone.md' },
      { vaultId: 'v', relativePath: 'notes/idea.md' }
    ];
    const exclude = new Set(['v::b.md']);
    const ranked = rankFiles(files, '', recent, exclude);
    expect(ranked.map((row) => row.entry.relativePath)).toEqual(['notes/idea.md', 'ideas/plan.md', 'a.md', 'open.md']);
    // A note opened since (a new recent list) leads the next opening on the same list.
    const later = [{ vaultId: 'v', relativePath: 'open.md' }, ...recent];
    expect(rankFiles(files, '', later, exclude).map((row) => row.entry.relativePath)).toEqual([
      'open.md',
      'notes/idea.md',
      'ideas/plan.md',
      'a.md'
    ]);
  });

  it('ranks the entries of a rescan or another vault, also where the texts are the same', () => {
    rankFiles(files, 'idea', []);
    const rescan = files.map((file) => ({ ...file, vaultId: 'w' }));
    const ranked = rankFiles(rescan, 'idea', []);
    expect(ranked.map((row) => row.entry)).toEqual([rescan[1], rescan[0]]);
    // Two notes of the same name in different folders are both listed.
    const twins = [
      { vaultId: 'v', relativePath: 'x/idea.md', name: 'idea.md' },
      { vaultId: 'v', relativePath: 'y/idea.md', name: 'idea.md' }
    ];
    expect(rankFiles(twins, 'idea', []).map((row) => row.entry.relativePath).sort()).toEqual(['x/idea.md', 'y/idea.md']);
  });
  it('answers a query typed key by key, and taken back, as it answers it on a fresh list', () => {
    // Names that tie on score, folders that match where names do not, accents and a Greek
    // capital sigma, whose lower case differs at the end of a word.
    const names = ['Meeting notes.md', 'meeting-notes.md', 'notes/meeting.md', 'Éclair plan.md', 'eclair/plan.md',
      'ΟΔΟΣ.md', 'οδοσα.md', 'meet/ing/n.md', 'plain.md', 'a/b/notes.md'];
    const list = names.map((name) => file(name));
    // The palette hands the same list and exclusion from one key to the next.
    const none = new Set<string>();
    const fresh = (query: string) => rankFiles(list.map((entry) => ({ ...entry })), query, [], none);
    const shown = (rows: ReturnType<typeof rankFiles>) =>
      rows.map((row) => `${row.entry.relativePath}${row.matchInName ? '' : ' (folder)'}`);
    const typing = ['meeting n', 'eclair p', 'ΟΔΟΣΑ', 'me no x'].flatMap((typed) => {
      const keys = Array.from({ length: typed.length }, (_, end) => typed.slice(0, end + 1));
      return [...keys, ...keys.slice(0, -1).reverse()];
    });
    // The palette keeps one list at a time: every fresh answer is worked out first.
    const expected = typing.map((query) => shown(fresh(query)));
    expect(typing.map((query) => shown(rankFiles(list, query, [], none)))).toEqual(expected);
    // Equal scores keep the list's order.
    const twins = [file('x/idea.md'), file('y/idea.md'), file('z/idea.md')];
    expect(shown(rankFiles(twins, 'idea', []))).toEqual(['x/idea.md', 'y/idea.md', 'z/idea.md']);
  });

  it('reads rows by position as an array of them does, each row made once', () => {
    const view = rankedView(files, 'd', []);
    const rows = view.slice();
    expect(rows.length).toBe(view.length);
    for (const [start, end] of [[0, 2], [1, undefined], [-2, undefined], [-9, 1], [2, 99], [3, 1]] as const) {
      expect(view.slice(start, end), `${start}..${end}`).toEqual(rows.slice(start, end));
    }
    expect([view.at(-1), view.at(rows.length), view.at(-99)]).toEqual([rows.at(-1), undefined, undefined]);
    // A row drawn again is the same row, with its positions worked out once.
    expect(view.at(0)).toBe(rows[0]);
  });

  it("orders the notes as a plain sort of fuzzysort's scores does: best first, ties in list order", () => {
    const words = ['meeting', 'notes', 'plan', 'mem', 'team', 'minutes', 'Émile', 'roadmap'];
    const list = Array.from({ length: 600 }, (_, index) => {
      const pick = (salt: number) => words[(index * 7 + salt * 3 + Math.floor(index / 5)) % words.length];
      const folders = Array.from({ length: index % 3 }, (_, depth) => pick(depth + 5));
      return file([...folders, `${pick(1)}-${pick(2)}.md`].join('/'));
    });
    const scored = (query: string, text: string) => fuzzysort.single(query, text)?.score ?? null;
    // Name matches lead, then the notes found by their folder alone, each by score, ties in list order.
    const reference = (list: FilePaletteEntry[], query: string) => {
      const rows = list.map((entry, index) => {
        const inName = scored(query, entry.name);
        const inPath = inName === null ? scored(query, entry.relativePath) : null;
        return { entry, index, group: inName !== null ? 0 : 1, score: inName ?? inPath };
      });
      return rows
        .filter((row) => row.score !== null)
        .sort((a, b) => a.group - b.group || b.score! - a.score! || a.index - b.index)
        .map((row) => row.entry.relativePath);
    };
    const none = new Set<string>();
    for (const query of ['m', 'me', 'mee', 'meet', 'emile', 'map', 'no te', 'plan m', 'team team', 'notes meet']) {
      expect(rankFiles(list, query, [], none).map((row) => row.entry.relativePath), query).toEqual(reference(list, query));
    }
    // Several words: runs that make the next letter a word beginning, words out of order, repeated
    // words, and names and folders with spaces, where the whole query can match with its spaces.
    const spaced = ['strawberry.md', 'straw/berry.md', 'berry straw.md', 'meetingnotes.md', 'notes-meeting.md',
      'Meeting notes.md', 'meeting notes/plan.md', 'a b c/abc.md', 'abcabc.md', 'c b a.md', 'notes/meeting/x.md'].map((name) => file(name));
    for (const query of ['straw berry', 'berry straw', 'meeting notes', 'notes meeting', 'me no', 'a b c', 'c a', 'b b', 'ab ca', 'meeting  notes ']) {
      expect(rankFiles(spaced, query, [], none).map((row) => row.entry.relativePath), query).toEqual(reference(spaced, query));
    }
  });
});

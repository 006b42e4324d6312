import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$lib/bridge/types';
import { file, folder } from '$lib/testing/entries';
import { filterTreeOpening, isFolderOpen, visibleRows, type OpenState } from './treeRules';
import { TreeRows } from './treeRows';

const vault = folder('', [
  folder('a', [
    folder('a/b', [folder('a/b/c', [file('a/b/c/deep.md')]), file('a/b/mid.md')]),
    folder('a/empty'),
    file('a/one.md')
  ]),
  folder('many', Array.from({ length: 300 }, (_, n) => file(`many/n${String(n).padStart(3, '0')}.md`))),
  folder('z', [folder('z/a', [file('z/a/x.txt')])]),
  file('top.md')
]);

/** The tree after renaming a folder: the rescan gives new entries under new paths. */
const renamed = folder('', [
  folder('a', [folder('a/B2', [folder('a/B2/c', [file('a/B2/c/deep.md')]), file('a/B2/mid.md')]), file('a/one.md')]),
  folder('z', [folder('z/a', [file('z/a/x.txt')])]),
  file('top.md')
]);

interface Step {
  root?: FileEntry;
  filter?: string;
  expanded?: string[];
  overrides?: [string, boolean][];
  creatingIn?: string | null;
}

/** Replays the steps on one kept list and checks each result against a walk from scratch. */
function replay(steps: Step[]) {
  const rows = new TreeRows();
  let current: Required<Step> = { root: vault, filter: '', expanded: [], overrides: [], creatingIn: null };
  for (const step of steps) {
    current = { ...current, ...step };
    const { drawn, opened } = filterTreeOpening(current.root, current.filter);
    const effective = new Set([...current.expanded, ...opened]);
    const state: OpenState = {
      creatingIn: current.creatingIn,
      filterActive: current.filter !== '',
      overrides: new Map(current.overrides),
      effective
    };
    const kept = rows.update(drawn, state, current.root);
    const expected = visibleRows(drawn, (path) => isFolderOpen(path, state), state.creatingIn);
    expect(kept.slice(), JSON.stringify(step)).toEqual(expected);
    // Read by position, by key and by path as the array is.
    expect(kept.length).toBe(expected.length);
    for (const index of [0, Math.floor(expected.length / 2), expected.length - 1, -1]) expect(kept.at(index)).toEqual(expected.at(index));
    for (const probe of [expected.at(-1), expected.at(Math.floor(expected.length / 3))]) {
      if (!probe) continue;
      expect(kept.indexOfKey(probe.key)).toBe(expected.indexOf(probe));
      expect(kept.indexOfPath(probe.entry?.relativePath ?? '')).toBe(probe.entry ? expected.indexOf(probe) : -1);
    }
  }
}

describe('rows kept between changes', () => {
  it.each<[string, Step[]]>([
    ['expand and collapse nested folders, inner first and outer first', [
      { expanded: ['a'] },
      { expanded: ['a', 'a/b'] },
      { expanded: ['a', 'a/b', 'a/b/c'] },
      { expanded: ['a/b', 'a/b/c'] },
      { expanded: ['a', 'a/b', 'a/b/c'] },
      { expanded: ['a', 'a/b/c'] },
      { expanded: [] }
    ]],
    ['open a folder whose closed parent has open folders inside', [
      { expanded: ['a/b', 'a/b/c'] },
      { expanded: ['a/b', 'a/b/c', 'a'] },
      { expanded: ['a/b', 'a/b/c', 'a', 'many'] },
      { expanded: ['a/b/c', 'many'] }
    ]],
    ['several folders change at once', [
      { expanded: ['a', 'many', 'z'] },
      { expanded: ['a/b', 'z/a'] },
      { expanded: ['a', 'a/b', 'z', 'z/a', 'many'] }
    ]],
    ['a path that is not a folder, or not in the tree, changes nothing', [
      { expanded: ['top.md', 'gone'] },
      { expanded: ['a', 'gone/deeper'] }
    ]],
    ['filter, then folders opened and closed by hand under it, then cleared', [
      { expanded: ['many'] },
      { filter: 'n29' },
      { filter: 'n29', overrides: [['many', false]] },
      { filter: 'n29', overrides: [['many', true]] },
      { filter: 'n2' },
      { filter: 'a', overrides: [['z/a', true]] },
      { filter: 'a', overrides: [['z/a', true], ['a', false]] },
      { filter: 'deep', overrides: [] },
      { filter: '', overrides: [] }
    ]],
    ['a create field opening a folder, and leaving', [
      { expanded: ['a'] },
      { creatingIn: 'a/b' },
      { creatingIn: 'a/b', expanded: ['a', 'many'] },
      { creatingIn: null },
      { creatingIn: '' }
    ]],
    ['rename and delete while expanded', [
      { expanded: ['a', 'a/b', 'a/b/c', 'z'] },
      { root: renamed },
      { expanded: ['a', 'a/b/c', 'z', 'a/B2'] },
      { root: folder('', [folder('z', [folder('z/a', [file('z/a/x.txt')])])]) },
      { expanded: ['z', 'z/a'] }
    ]]
  ])('%s', (_label, steps) => replay(steps));

  it('hands back the same list when nothing it draws changed', () => {
    const rows = new TreeRows();
    const state = (expanded: string[]): OpenState => ({ creatingIn: null, filterActive: false, overrides: new Map(), effective: new Set(expanded) });
    const first = rows.update(vault, state(['a']));
    expect(rows.update(vault, state(['a']))).toBe(first);
    expect(rows.update(vault, state(['a', 'a/b/c']))).toBe(first);
    expect(rows.update(vault, state(['a', 'a/b']))).not.toBe(first);
  });

  it("makes a note's row when it is read, once, and keeps it while other folders open and close", () => {
    const rows = new TreeRows();
    const state = (expanded: string[]): OpenState => ({ creatingIn: null, filterActive: false, overrides: new Map(), effective: new Set(expanded) });
    const open = rows.update(vault, state(['many']));
    const note = open.at(open.indexOfPath('many/n150.md'))!;
    expect(note).toMatchObject({ key: 'many/n150.md', depth: 1 });
    expect(open.slice(0, open.length)).toContain(note);
    const later = rows.update(vault, state(['many', 'a', 'a/b']));
    expect(later.at(later.indexOfKey('many/n150.md'))).toBe(note);
    expect(later.slice(-3)).toEqual(open.slice(-3));
    expect(later.slice(3, 1)).toEqual([]);
  });

  it('follows any sequence of changes like a walk from scratch', () => {
    // A fixed pseudo-random walk: toggles, filters, hand overrides, create fields and rescans.
    let seed = 7;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const folders = ['a', 'a/b', 'a/b/c', 'a/empty', 'many', 'z', 'z/a', 'a/B2', 'a/B2/c'];
    const filters = ['', '', '', 'a', 'n1', 'deep', 'x'];
    let expanded: string[] = [];
    let overrides: [string, boolean][] = [];
    let filter = '';
    const steps: Step[] = [];
    for (let n = 0; n < 300; n++) {
      const pick = next(10);
      const path = folders[next(folders.length)];
      if (pick < 5) expanded = expanded.includes(path) ? expanded.filter((p) => p !== path) : [...expanded, path];
      else if (pick < 7) overrides = [...overrides.filter(([p]) => p !== path), [path, next(2) === 0]];
      else if (pick === 7) [filter, overrides] = [filters[next(filters.length)], []];
      else if (pick === 8) steps.push({ creatingIn: next(3) === 0 ? path : null });
      else steps.push({ root: next(2) === 0 ? vault : renamed });
      steps.push({ expanded, overrides, filter });
    }
    replay(steps);
  });

  it('rebuilds a tree whose decoded paths repeat, keeping every key unique', () => {
    const lossy = folder('', [folder('d\uFFFD', [file('d\uFFFD/n.md')]), folder('d\uFFFD', [file('d\uFFFD/n.md')])]);
    const rows = new TreeRows();
    const state = (expanded: string[]): OpenState => ({ creatingIn: null, filterActive: false, overrides: new Map(), effective: new Set(expanded) });
    rows.update(lossy, state([]));
    const open = rows.update(lossy, state(['d\uFFFD']));
    expect(open.slice().map((row) => row.entry!.relativePath)).toEqual(['d\uFFFD', 'd\uFFFD/n.md', 'd\uFFFD', 'd\uFFFD/n.md']);
    expect(new Set(open.slice().map((row) => row.key)).size).toBe(4);
  });
});

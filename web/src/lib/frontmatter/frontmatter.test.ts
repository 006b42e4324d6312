import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '$lib/i18n';
import { FrontmatterFoldState, LEGACY_LOCALSTORAGE_KEY, PERSIST_DEBOUNCE_MS } from './foldState.svelte';
import { deepCopy, NOT_A_MAPPING, parseFrontmatter, serializeFrontmatter, TOO_LARGE } from './parse';
import {
  commitTagDraft,
  createRowIdSource,
  emptyRow,
  formatValueForRead,
  inferValueType,
  isoToLocalInput,
  localInputToIso,
  mappingFromRows,
  removeTag,
  rowsFromData,
  scalarToString,
  withType,
  type DraftRow
} from './values';

const day = (text: string) => new Date(`${text}T00:00:00.000Z`);

describe('parseFrontmatter', () => {
  it.each([
    ['blank text', '  \n', { ok: true, data: {} }],
    ['only a comment', '# note', { ok: true, data: {} }],
    ['only a document marker', '---', { ok: true, data: {} }],
    ['a mapping', 'title: A\ndate: 2026-05-14\ntags: [a, b]', { ok: true, data: { title: 'A', date: day('2026-05-14'), tags: ['a', 'b'] } }],
    ['a sequence', '- a', { ok: false, error: NOT_A_MAPPING, raw: '- a' }],
    ['a scalar', 'hello', { ok: false, error: NOT_A_MAPPING, raw: 'hello' }],
    ['a date', '2026-05-14', { ok: false, error: NOT_A_MAPPING, raw: '2026-05-14' }],
    ['an ordered map', '!!omap [a: 1]', { ok: false, error: NOT_A_MAPPING, raw: '!!omap [a: 1]' }]
  ])('%s', (_, text, expected) => {
    expect(parseFrontmatter(text)).toEqual(expected);
  });

  it.each([
    ['a duplicated key', 'a: 1\na: 2'],
    ['bad indentation', 'a:\n  b: 1\n c: 2']
  ])('reports the reader message for %s', (_, text) => {
    const result = parseFrontmatter(text);
    expect(result.ok).toBe(false);
    if (!result.ok) {
      expect(result.error).not.toBe(NOT_A_MAPPING);
      expect(result.raw).toBe(text);
    }
  });

  it('keeps "__proto__" as an ordinary key through parsing, copying, rows and writing', () => {
    const result = parseFrontmatter('__proto__: {polluted: yes}\ntitle: A');
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(Object.keys(result.data)).toEqual(['__proto__', 'title']);
    expect(Object.getPrototypeOf(result.data)).toBe(Object.prototype);
    const copy = deepCopy(result.data);
    expect(Object.keys(copy)).toEqual(['__proto__', 'title']);
    const rows = rowsFromData(copy, createRowIdSource());
    rows[0] = { ...rows[0], type: 'string', valueStr: 'x' };
    const mapping = mappingFromRows(rows);
    expect(Object.keys(mapping)).toEqual(['__proto__', 'title']);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(serializeFrontmatter(mapping)).toBe('__proto__: x\ntitle: A\n');
  });

  it('refuses aliases that expand past the size limit, and alias cycles', () => {
    const levels = ['a: &a [x, x, x, x, x, x, x, x, x, x]'];
    for (let level = 1; level < 7; level++) {
      const alias = `*${String.fromCharCode(96 + level)}`;
      levels.push(`${String.fromCharCode(97 + level)}: &${String.fromCharCode(97 + level)} [${Array(10).fill(alias).join(', ')}]`);
    }
    expect(parseFrontmatter(levels.join('\n'))).toEqual({ ok: false, error: TOO_LARGE, raw: levels.join('\n') });
    expect(parseFrontmatter('a: &x [1, *x]').ok).toBe(false);
    expect(parseFrontmatter(levels.slice(0, 3).join('\n')).ok).toBe(true);
  });
});

describe('serializeFrontmatter', () => {
  it('keeps order, wraps nothing, writes aliases out and dates as they were read', () => {
    const shared = { x: 1 };
    const long = 'word '.repeat(40).trim();
    expect(
      serializeFrontmatter({ z: long, a: shared, b: shared, date: day('2026-05-14'), at: new Date('2026-05-14T10:30:00Z'), nothing: null, q: 'yes' })
    ).toBe(`z: ${long}\na:\n  x: 1\nb:\n  x: 1\ndate: 2026-05-14\nat: 2026-05-14T10:30:00.000Z\nnothing: null\nq: 'yes'\n`);
  });
});

describe('value types and texts', () => {
  beforeEach(() => i18n.setLocale('en'));

  it.each([
    [null, 'string', '', '—'],
    [undefined, 'string', '', '—'],
    [true, 'boolean', 'true', 'yes'],
    [false, 'boolean', 'false', 'no'],
    [1.5, 'number', '1.5', '1.5'],
    [day('2026-05-14'), 'date', '2026-05-14', 'May 14, 2026'],
    ['2026-05-14', 'date', '2026-05-14', 'May 14, 2026'],
    ['2026-13-45', 'date', '2026-13-45', '2026-13-45'],
    ['hello', 'string', 'hello', 'hello'],
    [[], 'tags', '', ''],
    [['a', 'b'], 'tags', 'a,b', 'a, b'],
    [[1, 2, 3], 'complex', '1,2,3', '1, 2, 3'],
    [[null, true], 'complex', ',true', '—, yes'],
    [Array(9).fill(1), 'complex', '1,1,1,1,1,1,1,1,1', '(complex value — edit in raw mode)'],
    [[{ a: 1 }], 'complex', '[object Object]', '(complex value — edit in raw mode)'],
    [{ a: 1 }, 'complex', '[object Object]', '(complex value — edit in raw mode)']
  ])('%j', (value, type, text, read) => {
    expect(inferValueType(value)).toBe(type);
    expect(scalarToString(value)).toBe(text);
    expect(formatValueForRead(value)).toBe(read);
  });

  it('shows date and time values with their hour and the French yes and no', () => {
    const at = new Date('2026-05-14T10:30:00.000Z');
    expect(inferValueType(at)).toBe('datetime');
    expect(scalarToString(at)).toBe('2026-05-14T10:30:00.000Z');
    expect(formatValueForRead(at)).toMatch(/2026.*\d{2}:30/);
    i18n.setLocale('fr');
    expect(formatValueForRead([true, false])).toBe('oui, non');
    expect(formatValueForRead(day('2026-05-14'))).toBe('14 mai 2026');
  });

  it('converts date and time at the input only, so an untouched value never changes', () => {
    const iso = '2026-05-14T10:30:45.000Z';
    const local = isoToLocalInput(iso);
    expect(local).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:45$/);
    expect(localInputToIso(local)).toBe(iso);
    expect(isoToLocalInput('not a date')).toBe('');
    expect(localInputToIso('')).toBe('');
    const rows = rowsFromData({ at: new Date(iso) }, createRowIdSource());
    expect(rows[0]).toMatchObject({ type: 'datetime', valueStr: iso });
    expect(mappingFromRows(rows)).toEqual({ at: new Date(iso) });
  });
});

function row(changes: Partial<DraftRow>): DraftRow {
  return { ...emptyRow('r'), ...changes };
}

describe('rows to mapping', () => {
  it.each([
    ['a YAML boolean', row({ valueStr: 'true' }), true],
    ['a YAML number', row({ valueStr: '42' }), 42],
    ['a YAML date', row({ valueStr: '2026-05-14' }), day('2026-05-14')],
    ['a YAML list', row({ valueStr: '[a, b]' }), ['a', 'b']],
    ['a YAML mapping', row({ valueStr: 'a: b' }), { a: 'b' }],
    ['a YAML null', row({ valueStr: 'null' }), null],
    ['a comment', row({ valueStr: '# only' }), ''],
    ['broken YAML', row({ valueStr: 'a: [' }), 'a: ['],
    ['an alias bomb', row({ valueStr: '&x [*x]' }), '&x [*x]'],
    ['an empty text', row({ valueStr: '' }), ''],
    ['a number', row({ type: 'number', valueStr: '1e3' }), 1000],
    ['a bad number', row({ type: 'number', valueStr: '12abc' }), '12abc'],
    ['an empty number', row({ type: 'number', valueStr: '' }), ''],
    ['a date', row({ type: 'date', valueStr: '2026-05-14' }), day('2026-05-14')],
    ['a bad date', row({ type: 'date', valueStr: 'soon' }), 'soon'],
    ['a boolean', row({ type: 'boolean', valueBool: true, valueStr: 'ignored' }), true],
    ['tags', row({ type: 'tags', valueTags: ['x'] }), ['x']],
    ['a complex value', row({ type: 'complex', originalValue: { deep: [1] } }), { deep: [1] }]
  ])('%s', (_, input, value) => {
    expect(mappingFromRows([{ ...input, key: ' k ' }])).toEqual({ k: value });
  });

  it('lets a later duplicate key win in the first place and drops blank keys', () => {
    const rows = [row({ key: 'a', valueStr: '1' }), row({ key: 'b', valueStr: '2' }), row({ key: '  ', valueStr: '3' }), row({ key: 'a', valueStr: '4' })];
    const mapping = mappingFromRows(rows);
    expect(Object.entries(mapping)).toEqual([
      ['a', 4],
      ['b', 2]
    ]);
  });

  it('changes types between text and tags', () => {
    const text = row({ valueStr: 'x, y,, z', valueBool: true });
    const tags = withType(text, 'tags');
    expect(tags).toMatchObject({ type: 'tags', valueTags: ['x', 'y', 'z'], tagDraft: '' });
    expect(withType(tags, 'string').valueStr).toBe('x, y, z');
    expect(withType(text, 'boolean')).toMatchObject({ type: 'boolean', valueBool: true, valueStr: 'x, y,, z' });
    expect(withType(text, 'string')).toBe(text);
  });

  it('adds, ignores and removes tags', () => {
    const base = row({ type: 'tags', valueTags: ['a', 'b', 'a'] });
    expect(commitTagDraft({ ...base, tagDraft: '  c ' })).toEqual({ row: { ...base, valueTags: ['a', 'b', 'a', 'c'], tagDraft: '' }, added: true });
    expect(commitTagDraft({ ...base, tagDraft: 'b' })).toEqual({ row: { ...base, tagDraft: '' }, added: false });
    expect(commitTagDraft({ ...base, tagDraft: '  ' }).added).toBe(false);
    expect(removeTag(base, 'a').valueTags).toEqual(['b']);
  });
});

describe('fold state store', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => vi.useRealTimers());

  function store(read: () => Promise<unknown> = async () => ({})) {
    const write = vi.fn(async (_state: Record<string, boolean>) => null);
    return { fold: new FrontmatterFoldState({ read, write }), write };
  }

  it('is folded by default and writes one final map after a burst, nothing for an unchanged value', async () => {
    const { fold, write } = store(async () => ({ 'v::a.md': false }));
    await fold.init();
    expect(fold.getCollapsed('v::a.md')).toBe(false);
    expect(fold.getCollapsed('v::b.md')).toBe(true);
    fold.setCollapsed('v::a.md', false);
    await vi.advanceTimersByTimeAsync(PERSIST_DEBOUNCE_MS);
    expect(write).not.toHaveBeenCalled();
    fold.setCollapsed('v::b.md', false);
    await vi.advanceTimersByTimeAsync(PERSIST_DEBOUNCE_MS - 1);
    fold.setCollapsed('v::b.md', true);
    fold.setCollapsed('v::a.md', true);
    await vi.advanceTimersByTimeAsync(PERSIST_DEBOUNCE_MS - 1);
    expect(write).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(write.mock.calls).toEqual([[{ 'v::a.md': true, 'v::b.md': true }]]);
  });

  it('hydrates once, ignores a malformed answer and survives a rejected read', async () => {
    let reads = 0;
    const { fold } = store(async () => {
      reads++;
      return { a: 1 };
    });
    await Promise.all([fold.init(), fold.init()]);
    await fold.init();
    expect(reads).toBe(1);
    expect(fold.getCollapsed('a')).toBe(true);

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failing = store(() => Promise.reject(new Error('no dir')));
    await failing.fold.init();
    await failing.fold.init();
    expect(error).toHaveBeenCalledWith('[frontmatter-state] failed to load — empty map', expect.any(Error));
    expect(failing.fold.getCollapsed('x')).toBe(true);
  });

  it('merges the legacy map without overriding the disk, then removes it', async () => {
    localStorage.setItem(LEGACY_LOCALSTORAGE_KEY, JSON.stringify({ a: true, b: false }));
    const { fold, write } = store(async () => ({ a: false }));
    await fold.init();
    expect(localStorage.getItem(LEGACY_LOCALSTORAGE_KEY)).toBeNull();
    await vi.advanceTimersByTimeAsync(PERSIST_DEBOUNCE_MS);
    expect(write.mock.calls).toEqual([[{ a: false, b: false }]]);
  });

  it.each([
    ['entries already on disk', JSON.stringify({ a: true }), true],
    ['text that is not JSON', '{a', false],
    ['a map with a non-boolean', JSON.stringify({ b: 'yes' }), false]
  ])('writes nothing for a legacy value with %s', async (_, legacy, removed) => {
    localStorage.setItem(LEGACY_LOCALSTORAGE_KEY, legacy);
    const { fold, write } = store(async () => ({ a: true }));
    await fold.init();
    await vi.advanceTimersByTimeAsync(PERSIST_DEBOUNCE_MS);
    expect(write).not.toHaveBeenCalled();
    expect(localStorage.getItem(LEGACY_LOCALSTORAGE_KEY) === null).toBe(removed);
  });

  it('logs a failed write and sends the whole map again on the next change', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { fold, write } = store();
    write.mockRejectedValueOnce(new Error('disk full'));
    fold.setCollapsed('a', false);
    await vi.advanceTimersByTimeAsync(PERSIST_DEBOUNCE_MS);
    expect(error).toHaveBeenCalledWith('[frontmatter-state] persist failed', expect.any(Error));
    fold.setCollapsed('b', false);
    await vi.advanceTimersByTimeAsync(PERSIST_DEBOUNCE_MS);
    expect(write).toHaveBeenLastCalledWith({ a: false, b: false });
  });
});

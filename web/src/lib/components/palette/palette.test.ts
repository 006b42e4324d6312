import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SearchMatch } from '$lib/bridge/types';
import { linkToNote } from './activation';
import { writeMarked } from './marked';
import { cyclePaletteMode, detectModeSwitch } from './modeSwitch';
import { rowWindow, scrollToShow } from './rowWindow';
import { searchActivations, splitHit } from './searchHits';
import { SEARCH_DELAY_MS, SearchSession } from './searchSession.svelte';

describe('prefix switching', () => {
  it.each([
    ['command', '>x', true, null],
    ['command', '@x', true, { mode: 'file', query: 'x' }],
    ['command', '#x', false, null],
    ['command', '#x', true, { mode: 'search', query: 'x' }],
    ['file', '>', true, { mode: 'command', query: '' }],
    ['file', '@', true, null],
    ['search', '@idea', true, { mode: 'file', query: 'idea' }],
    ['linkFile', '>', true, null],
    ['linkFile', '@a', true, null],
    ['command', 'a>', true, null]
  ] as const)('%s with %j (vault %s)', (mode, query, vault, expected) => {
    expect(detectModeSwitch(mode, query, vault)).toEqual(expected);
  });
});

describe('mode cycling', () => {
  it.each([
    ['command', 1, true, 'file'],
    ['file', 1, true, 'search'],
    ['search', 1, true, 'command'],
    ['command', -1, true, 'search'],
    ['command', 1, false, 'file'],
    ['file', 1, false, 'command'],
    ['linkFile', 1, true, 'file'],
    ['linkFile', -1, true, 'search'],
    ['linkFile', -1, false, 'file'],
    ['search', 1, false, 'file']
  ] as const)('%s by %d (vault %s) gives %s', (mode, direction, vault, expected) => {
    expect(cyclePaletteMode(mode, direction, vault)).toBe(expected);
  });
});

describe('rows in sight', () => {
  // Rows of 32 px in a box of 480 px whose rows start 6 px down (its padding).
  it.each([
    ['the first row, at the top', 0, 0, 0],
    ['a row in sight', 5, 0, 0],
    ['the row just below the box', 15, 0, 15 * 32 + 6 + 32 - 480],
    ['the last of many rows, wrapped to from the first', 9999, 0, 9999 * 32 + 6 + 32 - 480],
    ['a row above the box', 100, 200 * 32, 100 * 32 + 6],
    ['the first row after scrolling, showing the padding', 0, 900, 0]
  ])('scrolls to show %s', (_, index, scrollTop, expected) => {
    expect(scrollToShow(index, scrollTop, 480, 6, 32)).toBe(expected);
  });

  it('draws the rows in the box and a margin, within the list', () => {
    expect(rowWindow(10000, 0, 480, 32)).toEqual({ first: 0, end: 21 });
    expect(rowWindow(10000, 3200, 480, 32)).toEqual({ first: 94, end: 121 });
    expect(rowWindow(10000, 9990 * 32, 480, 32)).toEqual({ first: 9984, end: 10000 });
    expect(rowWindow(3, 0, 480, 32)).toEqual({ first: 0, end: 3 });
    expect(rowWindow(0, 0, 480, 32)).toEqual({ first: 0, end: 0 });
  });
});

describe('marked text', () => {
  const html = (text: string, indices?: number[], offset?: number) => {
    const node = document.createElement('span');
    writeMarked(node, text, indices, offset);
    return node.innerHTML;
  };

  it.each([
    ['no match', 'notes.md', undefined, 0, 'notes.md'],
    ['runs joined into one mark', 'notes.md', [0, 1, 2, 6], 0, '<mark>not</mark>es.<mark>m</mark>d'],
    ['positions out of order or repeated', 'abcd', [3, 1, 1, 0], 0, '<mark>ab</mark>c<mark>d</mark>'],
    ['positions past the text left out', 'ab/', [1, 5, 9], 0, 'a<mark>b</mark>/'],
    ['an offset', 'cd', [2, 3], 2, '<mark>cd</mark>'],
    ['markup in the text kept as text', '<b>.md', [0], 0, '<mark>&lt;</mark>b&gt;.md']
  ])('%s', (_, text, indices, offset, expected) => {
    expect(html(text, indices, offset)).toBe(expected);
  });

  it('leaves the children alone when the text and marks are the same', () => {
    const node = document.createElement('span');
    writeMarked(node, 'idea.md', [0]);
    const mark = node.firstChild;
    writeMarked(node, 'idea.md', [0]);
    expect(node.firstChild).toBe(mark);
    writeMarked(node, 'idea.md', [1]);
    expect(node.innerHTML).toBe('i<mark>d</mark>ea.md');
  });
});

describe('search hits', () => {
  it.each([
    [{ lineContent: 'café crème', matchStart: 3, matchEnd: 5 }, ['caf', 'é', ' crème']],
    [{ lineContent: '日本語 text', matchStart: 3, matchEnd: 9 }, ['日', '本語', ' text']],
    [{ lineContent: 'short', matchStart: 2, matchEnd: 400 }, ['sh', 'ort', '']],
    [{ lineContent: 'short', matchStart: 90, matchEnd: 95 }, ['short', '', '']],
    [{ lineContent: 'short', matchStart: -3, matchEnd: 1 }, ['', 's', 'hort']]
  ])('cuts %j by its byte offsets', (hit, expected) => {
    expect(splitHit(hit)).toEqual(expected);
  });

  it('flattens hits of all files in answer order', () => {
    const matches: SearchMatch[] = [
      { relativePath: 'a.md', hits: [{ lineNumber: 2, lineContent: 'x', matchStart: 0, matchEnd: 1 }, { lineNumber: 9, lineContent: 'x', matchStart: 0, matchEnd: 1 }] },
      { relativePath: 'b.md', hits: [{ lineNumber: 1, lineContent: 'x', matchStart: 0, matchEnd: 1 }] }
    ];
    expect(searchActivations(matches)).toEqual([
      { relativePath: 'a.md', lineNumber: 2 },
      { relativePath: 'a.md', lineNumber: 9 },
      { relativePath: 'b.md', lineNumber: 1 }
    ]);
  });
});

describe('search session', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const match = (path: string): SearchMatch[] => [{ relativePath: path, hits: [] }];

  it('starts one search for quick keystrokes and keeps only the latest answer', async () => {
    const answers: Array<(value: SearchMatch[]) => void> = [];
    const run = vi.fn(() => new Promise<SearchMatch[]>((resolve) => answers.push(resolve)));
    const session = new SearchSession(run);
    session.update('i', 'v');
    session.update('id', 'v');
    session.update(' ide ', 'v');
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(run).toHaveBeenCalledTimes(1);
    expect(run).toHaveBeenCalledWith('v', 'ide');
    session.update('idea', 'v');
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    answers[1](match('new.md'));
    answers[0](match('old.md'));
    await vi.advanceTimersByTimeAsync(0);
    expect(session.results).toEqual(match('new.md'));
    expect(session.lastQuery).toBe('idea');
    expect(session.loading).toBe(false);
  });

  it('keeps old results during a newer search and drops an answer after the body went away', async () => {
    let resolve: (value: SearchMatch[]) => void = () => {};
    const run = vi.fn(() => new Promise<SearchMatch[]>((done) => (resolve = done)));
    const session = new SearchSession(run);
    session.update('a', 'v');
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    resolve(match('a.md'));
    await vi.advanceTimersByTimeAsync(0);
    session.update('ab', 'v');
    expect(session.results).toEqual(match('a.md'));
    expect(session.loading).toBe(true);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    session.dispose();
    resolve(match('ab.md'));
    await vi.advanceTimersByTimeAsync(0);
    expect(session.results).toEqual(match('a.md'));
  });

  it('shows the batches of the latest search only, until its answer replaces them', async () => {
    const runs: Array<{ send: (matches: SearchMatch[]) => void; answer: (matches: SearchMatch[]) => void }> = [];
    const progressive = vi.fn(
      (_vaultId: string, _query: string, send: (matches: SearchMatch[]) => void) =>
        new Promise<SearchMatch[]>((answer) => runs.push({ send, answer }))
    );
    const session = new SearchSession(undefined, progressive);
    session.update('a', 'v');
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    runs[0].answer(match('a.md'));
    await vi.advanceTimersByTimeAsync(0);
    session.update('ab', 'v');
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    // The older search's late batch changes nothing; the newer one's first batch replaces.
    runs[0].send(match('stale.md'));
    expect(session.results).toEqual(match('a.md'));
    runs[1].send(match('one.md'));
    runs[1].send(match('two.md'));
    expect(session.results).toEqual([...match('one.md'), ...match('two.md')]);
    expect(session.loading).toBe(true);
    runs[1].answer([...match('one.md'), ...match('two.md'), ...match('three.md')]);
    await vi.advanceTimersByTimeAsync(0);
    runs[1].send(match('late.md'));
    expect(session.results.map((entry) => entry.relativePath)).toEqual(['one.md', 'two.md', 'three.md']);
    expect(session.loading).toBe(false);
  });

  it('asks nothing for a blank query or without a vault, and reports a failure as no result', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const run = vi.fn(() => Promise.reject(new Error('walk failed')));
    const session = new SearchSession(run);
    session.update('   ', 'v');
    session.update('x', null);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(run).not.toHaveBeenCalled();
    expect(session.lastQuery).toBe('x');
    session.update('y', 'v');
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(session.results).toEqual([]);
    expect(session.lastQuery).toBe('y');
    expect(warn.mock.calls[0][0]).toMatch(/^\[search\] failed/);
    warn.mockRestore();
  });
});

describe('link picker', () => {
  const chosen = { vaultId: 'v', relativePath: 'topics/Big idea.md', name: 'Big idea.md' };

  it('links relative to the active note with the chosen note title', async () => {
    const read = vi.fn(async () => '---\ntitle: x\n---\n# The big idea\n');
    expect(await linkToNote({ vaultId: 'v', relativePath: 'journal/today.md' }, chosen, read)).toEqual({
      href: '../topics/Big idea.md',
      text: 'The big idea'
    });
  });

  it('falls back to the file name when the note cannot be read, and refuses another vault', async () => {
    const read = vi.fn(async () => {
      throw new Error('gone');
    });
    expect(await linkToNote({ vaultId: 'v', relativePath: 'today.md' }, chosen, read)).toEqual({
      href: 'topics/Big idea.md',
      text: 'Big idea'
    });
    expect(await linkToNote({ vaultId: 'w', relativePath: 'today.md' }, chosen, read)).toBeNull();
    expect(await linkToNote(null, chosen, read)).toBeNull();
  });
});

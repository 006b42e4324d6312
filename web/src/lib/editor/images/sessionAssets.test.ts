import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DELETE_DELAY_MS, SessionImageAssets, type AssetServices } from './sessionAssets';

// Notes on disk and their text, for the reference check.
let notes: Record<string, string>;
let deleted: string[];
let evicted: string[];
let searchFails: boolean;
let services: AssetServices;

beforeEach(() => {
  vi.useFakeTimers();
  notes = {};
  deleted = [];
  evicted = [];
  searchFails = false;
  services = {
    deleteFile: async (_vaultId, vaultRel) => {
      deleted.push(vaultRel);
    },
    notesMentioning: async (_vaultId, word) => {
      if (searchFails) throw 'search failed';
      return Object.keys(notes).filter((path) => notes[path].toLowerCase().includes(word.toLowerCase()));
    },
    evict: (_vaultId, vaultRel) => evicted.push(vaultRel),
    refreshTree: () => {}
  };
});

afterEach(() => vi.useRealTimers());

const asset = { vaultId: 'v', docRel: 'notes/idea.md', vaultRel: 'notes/assets/p.png', href: 'assets/p.png' };
const withHref = new Set(['assets/p.png']);
const without = new Set<string>();

describe('deleting pictures removed again', () => {
  it('deletes a removed picture after the grace period and not before', async () => {
    const tracker = new SessionImageAssets(services);
    tracker.track(asset);
    notes['notes/idea.md'] = 'text without it now';
    tracker.reconcile('v', 'notes/idea.md', without);
    await vi.advanceTimersByTimeAsync(DELETE_DELAY_MS - 1);
    expect(deleted).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(deleted).toEqual(['notes/assets/p.png']);
    expect(evicted).toEqual(['notes/assets/p.png']);
    expect(tracker.tracked()).toEqual([]);
  });

  it('keeps a picture whose destination comes back, or that is written again, before the timer fires', async () => {
    const tracker = new SessionImageAssets(services);
    tracker.track(asset);
    tracker.reconcile('v', 'notes/idea.md', without);
    await vi.advanceTimersByTimeAsync(3000);
    tracker.reconcile('v', 'notes/idea.md', withHref);
    expect(tracker.isPending('v', 'notes/assets/p.png')).toBe(false);
    tracker.reconcile('v', 'notes/idea.md', without);
    tracker.track({ ...asset });
    await vi.advanceTimersByTimeAsync(DELETE_DELAY_MS * 2);
    expect(deleted).toEqual([]);
    expect(tracker.tracked()).toHaveLength(1);
  });

  it('does not restart a pending deletion at each change', async () => {
    const tracker = new SessionImageAssets(services);
    tracker.track(asset);
    tracker.reconcile('v', 'notes/idea.md', without);
    await vi.advanceTimersByTimeAsync(4000);
    tracker.reconcile('v', 'notes/idea.md', without);
    await vi.advanceTimersByTimeAsync(1000);
    expect(deleted).toEqual(['notes/assets/p.png']);
  });

  it('never touches pictures of other notes, or of other vaults', async () => {
    const tracker = new SessionImageAssets(services);
    tracker.track(asset);
    tracker.reconcile('v', 'notes/other.md', without);
    tracker.reconcile('w', 'notes/idea.md', without);
    await vi.advanceTimersByTimeAsync(DELETE_DELAY_MS * 2);
    expect(deleted).toEqual([]);
    expect(tracker.hasAssetsFor('v', 'notes/idea.md')).toBe(true);
    expect(tracker.hasAssetsFor('v', 'notes/other.md')).toBe(false);
  });

  it('keeps a picture that another note mentions, but not one only its own note mentions', async () => {
    const tracker = new SessionImageAssets(services);
    const second = { ...asset, vaultRel: 'notes/assets/q.png', href: 'assets/q.png' };
    tracker.track(asset);
    tracker.track(second);
    notes['notes/idea.md'] = '![](assets/p.png) ![](assets/q.png) still on disk before the save';
    notes['journal/copy.md'] = 'copied: ![](../notes/assets/p.png)';
    tracker.reconcile('v', 'notes/idea.md', without);
    await vi.advanceTimersByTimeAsync(DELETE_DELAY_MS);
    expect(deleted).toEqual(['notes/assets/q.png']);
    // The kept one is no longer tracked: it belongs to the other note now.
    expect(tracker.tracked()).toEqual([]);
  });

  it('searches the percent-encoded spelling of a name as well', async () => {
    const tracker = new SessionImageAssets(services);
    tracker.track({ ...asset, vaultRel: 'notes/assets/café.png', href: 'assets/café.png' });
    notes['other.md'] = '![](notes/assets/caf%C3%A9.png)';
    tracker.reconcile('v', 'notes/idea.md', without);
    await vi.advanceTimersByTimeAsync(DELETE_DELAY_MS);
    expect(deleted).toEqual([]);
  });

  it('keeps the file when the reference check fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    searchFails = true;
    const tracker = new SessionImageAssets(services);
    tracker.track(asset);
    tracker.reconcile('v', 'notes/idea.md', without);
    await vi.advanceTimersByTimeAsync(DELETE_DELAY_MS);
    expect(deleted).toEqual([]);
  });

  it('keeps a picture put back while the reference check runs', async () => {
    let answer: (paths: string[]) => void = () => {};
    services.notesMentioning = () => new Promise((resolve) => (answer = resolve));
    const tracker = new SessionImageAssets(services);
    tracker.track(asset);
    tracker.reconcile('v', 'notes/idea.md', without);
    await vi.advanceTimersByTimeAsync(DELETE_DELAY_MS);
    tracker.reconcile('v', 'notes/idea.md', withHref);
    answer([]);
    await vi.advanceTimersByTimeAsync(DELETE_DELAY_MS);
    expect(deleted).toEqual([]);
    expect(tracker.tracked()).toHaveLength(1);
  });
});

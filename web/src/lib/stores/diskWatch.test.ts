import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DiskChanged } from '$lib/bridge/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import { TreeWatch, WatchControl, makeDiskWatch } from './diskWatch.svelte';

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
});
afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
});

function harness() {
  let watermark = 3;
  const recheck = vi.fn();
  const onTreeChange = vi.fn();
  const watch = makeDiskWatch({
    recheck,
    onTreeChange,
    activeVaultId: () => 'B',
    latestGeneration: () => watermark,
    onAccepted: (payload) => (watermark = payload.generation),
    openTabRelPaths: () => new Set(['open.md'])
  });
  return { watch, recheck, onTreeChange, watermark: () => watermark };
}

const event = (vaultId: string, generation: number, ...changes: [string, DiskChanged['changes'][0]['kind']][]) => ({
  vaultId,
  generation,
  changes: changes.map(([relativePath, kind]) => ({ relativePath, kind }))
});

describe('disk-changed routing', () => {
  it.each([
    ['older generation', event('B', 2, ['open.md', 'modified']), 0, 0, 3],
    ['same generation', event('B', 3, ['open.md', 'modified']), 1, 0, 3],
    ['other vault', event('A', 9, ['open.md', 'removed']), 0, 0, 3],
    ['created file not open', event('B', 4, ['new.md', 'created']), 0, 1, 4],
    ['removed open note', event('B', 4, ['open.md', 'removed']), 1, 1, 4],
    ['modified file not open', event('B', 4, ['other.md', 'modified']), 0, 0, 4],
    ['case differs', event('B', 4, ['Open.md', 'modified']), 0, 0, 4],
    ['burst in one event', event('B', 5, ['open.md', 'modified'], ['open.md', 'removed'], ['x', 'created']), 1, 1, 5]
  ])('%s', (_name, payload, rechecks, refreshes, watermark) => {
    const h = harness();
    h.watch.handleEvent(payload);
    expect([h.recheck.mock.calls.length, h.onTreeChange.mock.calls.length, h.watermark()]).toEqual([
      rechecks,
      refreshes,
      watermark
    ]);
  });

  it('listens from start to stop', async () => {
    const h = harness();
    h.watch.start();
    fake.emit('disk-changed', event('B', 7, ['open.md', 'modified']));
    h.watch.stop();
    h.watch.stop();
    await Promise.resolve();
    await Promise.resolve();
    fake.emit('disk-changed', event('B', 8, ['open.md', 'modified']));
    expect(h.recheck).toHaveBeenCalledTimes(1);
    expect(fake.listenerCount('disk-changed')).toBe(0);
  });

  it('merges tree refresh requests into one, 300 ms after the last', () => {
    vi.useFakeTimers();
    const tree = new TreeWatch();
    for (let i = 0; i < 5; i++) {
      tree.bump();
      vi.advanceTimersByTime(100);
    }
    expect(tree.revision).toBe(0);
    vi.advanceTimersByTime(200);
    expect(tree.revision).toBe(1);
  });
});

describe('watch control', () => {
  // The native rule: a call carrying a generation older than the current one is refused and
  // answered with the current generation, leaving the running watch in place.
  function nativeWatcher() {
    const state = { generation: 0, watched: null as string | null };
    fake.on('watch_vault', ({ vaultId, minGeneration }) => {
      if ((minGeneration as number) < state.generation) return state.generation;
      state.generation += 1;
      state.watched = vaultId as string;
      return state.generation;
    });
    fake.on('watch_stop', () => {
      state.watched = null;
      return null;
    });
    return state;
  }

  it('passes each answered generation on, so a quick switch ends on the new vault', async () => {
    const native = nativeWatcher();
    const seen: number[] = [];
    const control = new WatchControl((g) => seen.push(g));
    void control.retarget('A', true);
    await control.retarget('B', true);
    expect(native.watched).toBe('B');
    expect(fake.calls.map((c) => c.args.minGeneration)).toEqual([0, 1]);
    expect(seen).toEqual([1, 2]);
  });

  it('stops when watching is off or no vault is active, and ignores failures', async () => {
    const native = nativeWatcher();
    const control = new WatchControl(() => {});
    await control.retarget('A', true);
    await control.retarget('A', false);
    expect(native.watched).toBeNull();
    await control.retarget(null, true);
    fake.on('watch_vault', () => {
      throw 'Vault not found: Z';
    });
    await control.retarget('Z', true);
    nativeWatcher().generation = 5;
    await control.retarget('A', true);
    expect(fake.commands()).toEqual(['watch_vault', 'watch_stop', 'watch_stop', 'watch_vault', 'watch_vault']);
    expect(fake.calls.at(-1)?.args.minGeneration).toBe(1);
  });
});

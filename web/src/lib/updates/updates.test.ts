import { describe, expect, it, vi } from 'vitest';
import { CHANGELOG, collectEntries, compareVersions, groupByVersion, mergeByCategory } from './changelog';
import { ChangelogStore } from './changelogStore.svelte';
import { createUpdaterStore } from './updater.svelte';

describe('version order', () => {
  it.each([
    ['0.1.0-alpha.9', '0.1.0-alpha.11', -1],
    ['0.1.0-alpha.11', '0.1.0-beta.1', -1],
    ['0.1.0-beta.1', '0.1.0', -1],
    ['0.2.0', '0.2.0', 0],
    ['0.10.0', '0.9.0', 1],
    ['banana', 'apple', 1], // not versions: plain text order, never rejected
    ['1.0', '1.0', 0]
  ])('%s against %s', (a, b, order) => {
    expect(Math.sign(compareVersions(a, b))).toBe(order);
  });
});

describe('release notes', () => {
  it('carries fifteen entries, newest first', () => {
    expect(CHANGELOG.entries).toHaveLength(15);
    const versions = CHANGELOG.entries.map((entry) => entry.version);
    expect([...versions].sort((a, b) => compareVersions(b, a))).toEqual(versions);
  });

  it('spans the releases after the one last seen, merged by category in display order', () => {
    const entries = collectEntries(CHANGELOG.entries, '0.1.0-beta.2', '0.2.0');
    expect(entries.map((entry) => entry.version)).toEqual(['0.2.0', '0.1.0']);
    const sections = mergeByCategory(entries, 'en');
    expect(sections.map((section) => [section.label, section.items.length])).toEqual([
      ['New', 7],
      ['Improvements', 3],
      ['Fixes', 2]
    ]);
    expect(mergeByCategory(entries, 'fr')[0].label).toBe('Nouveautés');
  });

  it('groups each version with its own sections and leaves empty categories out', () => {
    const blocks = groupByVersion(CHANGELOG.entries, 'en');
    const alpha10 = blocks.find((block) => block.version === '0.1.0-alpha.10');
    expect(alpha10?.date).toBe('2026-06-08');
    expect(alpha10?.sections.map((section) => section.category)).toEqual(['ameliorations', 'corrections']);
  });
});

describe('release-notes check at launch', () => {
  const make = (lastSeen: string | null, running = '0.2.0') => {
    const markSeen = vi.fn();
    const store = new ChangelogStore({
      appVersion: async () => running,
      lastSeen: () => lastSeen,
      markSeen,
      history: CHANGELOG.entries
    });
    return { store, markSeen };
  };

  it.each([
    ['a fresh installation records the running version', null, ['0.2.0']],
    ['a downgrade records the running version', '0.3.0', ['0.2.0']],
    ['the same version does nothing', '0.2.0', []]
  ] as const)('%s and opens no dialog', async (_name, lastSeen, recorded) => {
    const { store, markSeen } = make(lastSeen);
    await store.checkOnLaunch();
    expect(store.modal).toBeNull();
    expect(markSeen.mock.calls.map((call) => call[0])).toEqual(recorded);
  });

  it('opens the dialog after an update and records the version only on dismissal', async () => {
    const { store, markSeen } = make('0.1.0-beta.2');
    await store.checkOnLaunch();
    expect(store.modal?.from).toBe('0.1.0-beta.2');
    expect(store.modal?.to).toBe('0.2.0');
    expect(markSeen).not.toHaveBeenCalled();
    store.dismiss();
    expect(store.modal).toBeNull();
    expect(markSeen).toHaveBeenCalledWith('0.2.0');
  });

  it('records without a dialog when nothing between the versions has notes', async () => {
    const { store, markSeen } = make('0.2.0', '0.2.1');
    await store.checkOnLaunch();
    expect(store.modal).toBeNull();
    expect(markSeen).toHaveBeenCalledWith('0.2.1');
  });
});

describe('updater store', () => {
  const handle = { rid: 1, currentVersion: '0.2.0', version: '0.3.0', date: null, body: '' };

  it('walks check, download with progress and restart', async () => {
    const seam = {
      checkForUpdate: vi.fn(async () => handle),
      downloadAndStage: vi.fn(async (_update: unknown, report: (r: { downloaded: number; contentLength: number }) => void) => {
        report({ downloaded: 0, contentLength: 200 });
        report({ downloaded: 50, contentLength: 200 });
        expect(store.progress.percent).toBe(25);
      }),
      restart: vi.fn(async () => null)
    };
    const store = createUpdaterStore(seam);
    expect(store.status).toBe('idle');
    await store.checkNow(true);
    expect(seam.checkForUpdate).toHaveBeenCalledWith(true);
    expect(store.status).toBe('available');
    expect(store.available).toEqual({ version: '0.3.0', notes: '', date: undefined });
    await store.download();
    expect(store.status).toBe('ready');
    await store.restartNow();
    expect(store.status).toBe('restarting');
  });

  it('answers current when there is no update', async () => {
    const store = createUpdaterStore({ checkForUpdate: async () => null, downloadAndStage: vi.fn(), restart: vi.fn() });
    await store.checkNow(false);
    expect(store.status).toBe('current');
    expect(store.available).toBeNull();
  });

  it('retries the failed step: a download again without a new check, a check on the same channel', async () => {
    let failDownload = true;
    const seam = {
      checkForUpdate: vi.fn(async () => handle),
      downloadAndStage: vi.fn(async () => {
        if (failDownload) throw new Error('network down');
      }),
      restart: vi.fn(async () => null)
    };
    const store = createUpdaterStore(seam);
    await store.checkNow(true);
    await store.download();
    expect([store.status, store.failedPhase, store.error]).toEqual(['error', 'download', 'network down']);
    failDownload = false;
    await store.retry();
    expect(store.status).toBe('ready');
    expect(seam.checkForUpdate).toHaveBeenCalledTimes(1);

    seam.checkForUpdate.mockRejectedValueOnce('offline');
    await store.checkNow(true);
    expect([store.status, store.failedPhase]).toEqual(['error', 'check']);
    await store.retry();
    expect(seam.checkForUpdate).toHaveBeenLastCalledWith(true);
    expect(store.status).toBe('available');
  });

  it('says a package was refused by its signature, and Retry asks the server again instead of fetching it', async () => {
    const seam = {
      checkForUpdate: vi.fn(async () => handle as typeof handle & { refused?: boolean }),
      downloadAndStage: vi.fn(async () => {
        throw new Error("the update's signature does not match: the update signature does not match the package");
      }),
      restart: vi.fn(async () => null)
    };
    const store = createUpdaterStore(seam);
    await store.checkNow(true);
    await store.download();
    expect([store.status, store.failedPhase, store.signatureRefused]).toEqual(['error', 'download', true]);

    // The server still offers the refused package: the store says so again and fetches nothing.
    seam.checkForUpdate.mockResolvedValueOnce({ ...handle, refused: true });
    await store.retry();
    expect(seam.checkForUpdate).toHaveBeenLastCalledWith(true);
    expect(seam.downloadAndStage).toHaveBeenCalledTimes(1);
    expect([store.status, store.failedPhase, store.signatureRefused]).toEqual(['error', 'download', true]);

    // A newly signed package is offered again as usual.
    await store.retry();
    expect(store.status).toBe('available');
  });

  it('has no percentage while the length is unknown', async () => {
    const store = createUpdaterStore({
      checkForUpdate: async () => handle,
      downloadAndStage: async (_update, report) => report({ downloaded: 10, contentLength: 0 }),
      restart: vi.fn()
    });
    await store.checkNow(false);
    await store.download();
    expect(store.progress).toEqual({ downloaded: 10, contentLength: 0, percent: null });
  });
});


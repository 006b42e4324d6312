import { afterEach, describe, expect, it, vi } from 'vitest';
import { RECENT_FILES_KEY, RecentFilesStore } from './recentFiles.svelte';

const entry = (vaultId: string, relativePath: string) => ({ vaultId, relativePath });

afterEach(() => localStorage.clear());

describe('recent files', () => {
  it('puts each record first, once per document and vault, at most 20', () => {
    const store = new RecentFilesStore();
    store.record(entry('v', 'a'));
    store.record(entry('v', 'b'));
    store.record(entry('v', 'a'));
    store.record(entry('w', 'a'));
    expect(store.getRecent()).toEqual([entry('w', 'a'), entry('v', 'a'), entry('v', 'b')]);
    for (let i = 0; i < 21; i++) store.record(entry('v', `n${i}`));
    expect(store.getRecent()).toHaveLength(20);
    expect(store.getRecent()[19]).toEqual(entry('v', 'n1'));
    const again = new RecentFilesStore();
    again.hydrate();
    expect(again.getRecent()).toEqual(store.getRecent());
  });

  it.each([
    ['an object', '{"vaultId":"v","relativePath":"a"}', []],
    ['truncated JSON', '[{"vaultId":"v",', []],
    ['one valid entry', '[{"vaultId":"v","relativePath":"a"},{"vaultId":"v"}]', [entry('v', 'a')]]
  ])('hydrates %s', (_name, stored, expected) => {
    localStorage.setItem(RECENT_FILES_KEY, stored);
    const store = new RecentFilesStore();
    store.hydrate();
    expect(store.getRecent()).toEqual(expected);
  });

  it('follows a renamed note or folder, in place, in this vault only', () => {
    const store = new RecentFilesStore();
    for (const item of [entry('w', 'a.md'), entry('v', 'dir/b.md'), entry('v', 'dir2/c.md'), entry('v', 'a.md'), entry('v', 'new.md')]) {
      store.record(item);
    }
    store.renamePath('v', 'a.md', 'new.md');
    store.renamePath('v', 'dir', 'moved/dir');
    expect(store.getRecent()).toEqual([entry('v', 'new.md'), entry('v', 'dir2/c.md'), entry('v', 'moved/dir/b.md'), entry('w', 'a.md')]);
    const again = new RecentFilesStore();
    again.hydrate();
    expect(again.getRecent()).toEqual(store.getRecent());
  });

  it('moves the earlier product key once, and the new key wins', async () => {
    localStorage.setItem('vardeck.files.recent.v1', '[{"vaultId":"v","relativePath":"old"}]');
    vi.resetModules();
    const first = new (await import('./recentFiles.svelte')).RecentFilesStore();
    first.hydrate();
    expect(first.getRecent()).toEqual([entry('v', 'old')]);
    expect(localStorage.getItem('vardeck.files.recent.v1')).toBeNull();

    localStorage.setItem('vardeck.files.recent.v1', '[{"vaultId":"v","relativePath":"older"}]');
    vi.resetModules();
    const second = new (await import('./recentFiles.svelte')).RecentFilesStore();
    second.hydrate();
    expect(second.getRecent()).toEqual([entry('v', 'old')]);
    expect(localStorage.getItem('vardeck.files.recent.v1')).not.toBeNull();
  });
});

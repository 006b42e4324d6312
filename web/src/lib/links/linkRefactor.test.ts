import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryVault } from '$lib/testing/memoryVault';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import {
  applyReferenceUpdates,
  collectFolderReferrers,
  collectReferrers,
  followLink,
  rewriteMovedFileOutgoing
} from './linkRefactor';

let fake: FakeBridge;
let vault: MemoryVault;

beforeEach(() => {
  fake = installFakeBridge();
  vault = new MemoryVault({
    'notes/old.md': '# Old\n![p](assets/p.png) [s](sib.md)',
    'a.md': 'see [o](notes/old.md#top)',
    'notes/b.md': '[x](old.md) and [y](./old.md)',
    'c.md': 'old.md mentioned without a link',
    'd.md': '[enc](notes/old%2Emd)'
  }).install(fake);
});

afterEach(async () => {
  await activeFileStore.close();
  removeFakeBridge();
});

describe('collecting referrers', () => {
  it('flushes first, searches the file name, and keeps the notes that really link', async () => {
    const referrers = await collectReferrers('v', 'notes/old.md');
    expect(fake.commands().slice(0, 1)).toEqual(['search_in_vault']);
    expect(fake.calls[0].args).toMatchObject({ query: 'old.md', options: { caseSensitive: false, wholeWord: false, regex: false } });
    expect(referrers.map(({ path, count }) => ({ path, count }))).toEqual([
      { path: 'a.md', count: 1 },
      { path: 'notes/b.md', count: 2 }
    ]);
    expect(referrers[0].content).toBe('see [o](notes/old.md#top)');
  });

  it('finds nothing when the search fails', async () => {
    fake.on('search_in_vault', () => {
      throw 'boom';
    });
    expect(await collectReferrers('v', 'notes/old.md')).toEqual([]);
  });

  it('counts notes that reach into a folder, among those whose text names it', async () => {
    vault.put('e.md', '![i](notes/assets/p.png)');
    const found = await collectFolderReferrers('v', 'notes');
    // notes/b.md links inside the folder too, but its text never spells "notes".
    expect(found.map((r) => r.path).sort()).toEqual(['a.md', 'd.md', 'e.md']);
  });
});

describe('rewriting referrers', () => {
  it('rewrites every referrer, keeping the anchor, and skips unreadable ones', async () => {
    const referrers = await collectReferrers('v', 'notes/old.md');
    fake.calls.length = 0;
    vault.failing.add('notes/b.md');
    const written = await applyReferenceUpdates('v', referrers, 'notes/old.md', 'archive/new.md');
    expect(written).toBe(1);
    expect(vault.text('a.md')).toBe('see [o](archive/new.md#top)');
    expect(vault.text('notes/b.md')).toBe('[x](old.md) and [y](./old.md)');
  });

  it('reads each referrer again, so a change made while the question was open is kept', async () => {
    const referrers = await collectReferrers('v', 'notes/old.md');
    vault.put('a.md', 'edited meanwhile\nsee [o](notes/old.md#top)');
    await applyReferenceUpdates('v', referrers, 'notes/old.md', 'new.md');
    expect(vault.text('a.md')).toBe('edited meanwhile\nsee [o](new.md#top)');
  });

  it('hands the new text to an open tab without unsaved edits', async () => {
    await activeFileStore.openFile('v', 'a.md');
    const referrers = await collectReferrers('v', 'notes/old.md');
    await applyReferenceUpdates('v', referrers, 'notes/old.md', 'new.md');
    expect(activeFileStore.activeTab?.content).toBe('see [o](new.md#top)');
    expect(activeFileStore.activeTab?.status).toBe('saved');
  });

  it('re-expresses a moved note’s own links from its new folder', async () => {
    vault.put('archive/old.md', vault.text('notes/old.md')!);
    await rewriteMovedFileOutgoing('v', 'notes/old.md', 'archive/old.md');
    expect(vault.text('archive/old.md')).toBe('# Old\n![p](../notes/assets/p.png) [s](../notes/sib.md)');
    fake.calls.length = 0;
    await rewriteMovedFileOutgoing('v', 'archive/old.md', 'archive/renamed.md');
    expect(fake.commands()).not.toContain('file_write');
  });
});

describe('following a link', () => {
  it('opens the first candidate that exists, from the root when needed', async () => {
    vault.put('top.md', 'x');
    await followLink({ vaultId: 'v', notePath: 'notes/b.md' }, '/top.md');
    expect(activeFileStore.activeFile).toEqual({ vaultId: 'v', relativePath: 'top.md' });
  });

  it('opens the first candidate anyway when none exists, and hands other links to the browser', async () => {
    const open = vi.spyOn(activeFileStore, 'openFile');
    await followLink({ vaultId: 'v', notePath: 'notes/b.md' }, 'missing.md');
    expect(open).toHaveBeenCalledWith('v', 'notes/missing.md');
    await followLink({ vaultId: 'v', notePath: 'notes/b.md' }, 'https://example.org');
    await followLink({ vaultId: null, notePath: null }, 'x.md');
    expect(fake.calls.filter((c) => c.cmd === 'url_open').map((c) => c.args.url)).toEqual(['https://example.org']);
  });
});

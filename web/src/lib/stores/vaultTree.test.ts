import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Vault } from '$lib/bridge/types';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import { MemoryVault } from '$lib/testing/memoryVault';
import { VaultTreeStore } from '$lib/stores/vaultTree.svelte';

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge();
  const disk = new MemoryVault({ 'b/two.markdown': '', 'a.md': '', 'c.mdx': '', 'd.txt': '' }).install(fake);
  // Whatever the scan hands back, only .md and .markdown notes are listed.
  fake.on('vault_scan', () => disk.scan(false));
  vaultsStore.vaults = [{ id: 'v', name: 'V', path: '/v', mode: 'edit', color: '#fff' } as Vault];
});

afterEach(() => {
  vaultsStore.activeVaultId = null;
  vaultsStore.vaults = [];
  removeFakeBridge();
});

describe('palette note list', () => {
  it('lists the Markdown notes of a Markdown-only scan in tree order', async () => {
    vaultsStore.activeVaultId = 'v';
    const store = new VaultTreeStore();
    await store.refresh();
    expect(fake.calls.find((c) => c.cmd === 'vault_scan')?.args).toEqual({ vaultId: 'v', markdownOnly: true });
    expect(store.files).toEqual([
      { vaultId: 'v', relativePath: 'b/two.markdown', name: 'two.markdown' },
      { vaultId: 'v', relativePath: 'a.md', name: 'a.md' }
    ]);
  });

  it('is empty without an active vault and after a failed scan, without a message', async () => {
    const store = new VaultTreeStore();
    await store.refresh();
    expect(store.files).toEqual([]);
    vaultsStore.activeVaultId = 'v';
    await store.refresh();
    fake.on('vault_scan', () => {
      throw 'Vault not found: v';
    });
    await store.refresh();
    expect(store.files).toEqual([]);
  });
});

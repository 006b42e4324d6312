import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Config, Vault } from '$lib/bridge/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import { activeFileStore } from './activeFile.svelte';
import { toast } from './toast.svelte';
import { VaultsStore, pickNextColor, vaultsStore } from './vaults.svelte';

const vault = (id: string, mode: Vault['mode'] = 'edit'): Vault => ({ id, name: id, path: `/${id}`, mode, color: '#A78BFA' });

let fake: FakeBridge;
let store: VaultsStore;
const saves = () => fake.calls.filter((c) => c.cmd === 'config_save').map((c) => c.args.config as Config);

beforeEach(() => {
  fake = installFakeBridge();
  store = new VaultsStore();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeBridge();
  for (const item of toast.toasts) toast.dismiss(item.id);
});

describe('vault registry in memory', () => {
  it('loads the configuration without choosing a vault', async () => {
    fake.on('config_load', () => ({
      version: 1,
      vaults: [vault('a'), vault('b', 'readonly')],
      lastOpenedFile: { vaultId: 'b', relativePath: 'x.md' },
      settings: { autoSaveDelayMs: 1500, theme: 'system' },
      vaultStates: null
    }));
    await store.load();
    expect(store.vaults.map((v) => v.id)).toEqual(['a', 'b']);
    expect([store.activeVaultId, store.vaultStates]).toEqual([null, {}]);
    expect([store.isVaultReadonly('b'), store.isVaultReadonly('a'), store.isVaultReadonly('zz')]).toEqual([true, false, false]);
    store.activeVaultId = 'b';
    expect(store.isActiveVaultReadonly).toBe(true);
  });

  it('picks palette colours by count', () => {
    expect([pickNextColor(0), pickNextColor(5), pickNextColor(6), pickNextColor(-1), pickNextColor(NaN)]).toEqual([
      '#A78BFA',
      '#22D3EE',
      '#A78BFA',
      '#A78BFA',
      '#A78BFA'
    ]);
  });

  it('adds a picked folder under its base name and selects it; a cancel changes nothing', async () => {
    let picked: unknown = null;
    fake.on('plugin:dialog|open', () => picked);
    fake.on('vault_add', (args) => ({ id: 'new', ...args }));
    expect(await store.addVaultFromPicker()).toBeNull();
    expect(fake.commands()).toEqual(['plugin:dialog|open']);

    store.vaults = [vault('a'), vault('b'), vault('c'), vault('d'), vault('e')];
    picked = 'C:\\Users\\me\\Notes\\';
    const added = await store.addVaultFromPicker();
    expect(fake.calls.at(-1)).toEqual({
      cmd: 'vault_add',
      args: { name: 'Notes', path: 'C:\\Users\\me\\Notes\\', mode: 'edit', color: '#22D3EE' }
    });
    expect([added?.id, store.activeVaultId, store.vaults.length]).toEqual(['new', 'new', 6]);
  });

  it('lets a failing registry command through and keeps the list', async () => {
    store.vaults = [vault('a')];
    fake.on('vault_update', () => {
      throw 'Vault not found: a';
    });
    await expect(store.updateVault('a', { name: 'x' })).rejects.toBe('Vault not found: a');
    expect(store.vaults).toEqual([vault('a')]);
    expect(fake.calls.at(-1)?.args).toEqual({ id: 'a', name: 'x' });
  });

  it('moves vaults with clamping and saves only real moves', () => {
    store.vaults = [vault('a'), vault('b'), vault('c')];
    store.moveVault('a', 10);
    expect(store.vaults.map((v) => v.id)).toEqual(['b', 'c', 'a']);
    store.moveVault('a', 2);
    store.moveVault('zz', 0);
    expect(saves()).toHaveLength(1);
    expect(saves()[0]).toMatchObject({ version: 1, vaults: store.vaults });
  });

  it('toggles and replaces expanded folders, saving each real change', () => {
    store.toggleFolderExpansion('a', 'x');
    store.toggleFolderExpansion('a', 'x');
    expect(store.expandedFoldersFor('a')).toEqual(new Set());
    store.setExpandedFolders('a', ['p', 'q']);
    store.setExpandedFolders('a', ['p', 'q']);
    store.setExpandedFolders('a', ['q', 'p']);
    expect(saves().map((c) => c.vaultStates.a.expandedFolders)).toEqual([['x'], [], ['p', 'q'], ['q', 'p']]);
  });

  it('logs a failed save and keeps the change', async () => {
    fake.on('config_save', () => {
      throw 'disk full';
    });
    await store.setLastOpenedFile({ vaultId: 'a', relativePath: 'n.md' });
    expect(store.lastOpenedFile).toEqual({ vaultId: 'a', relativePath: 'n.md' });
    expect(console.warn).toHaveBeenCalledWith('[vaultsStore] Failed to persist config', 'disk full');
  });
});

describe('leaving or removing a vault with open notes', () => {
  let files: Map<string, string>;
  let failWrites: boolean;

  beforeEach(async () => {
    vi.useFakeTimers();
    files = new Map([
      ['a.md', 'A'],
      ['b.md', 'B']
    ]);
    failWrites = false;
    fake.on('file_read', ({ relativePath }) => files.get(relativePath as string));
    fake.on('file_stat', () => ({ sizeBytes: 1, modifiedMs: 5 }));
    fake.on('file_write', ({ relativePath, content }) => {
      if (failWrites) throw 'Permission denied (os error 13)';
      files.set(relativePath as string, content as string);
      return null;
    });
    vaultsStore.vaults = [vault('v1'), vault('v2')];
    vaultsStore.activeVaultId = 'v1';
    vaultsStore.vaultStates = { v1: { expandedFolders: ['d'] } };
    await activeFileStore.close();
    await activeFileStore.openFile('v1', 'a.md');
    activeFileStore.updateContentFor('v1', 'a.md', 'A edited');
  });
  afterEach(async () => {
    failWrites = false;
    await activeFileStore.close();
    vi.useRealTimers();
  });

  it('saves the pending edit before switching vault closes the tab', async () => {
    await vaultsStore.selectVault('v2');
    expect(files.get('a.md')).toBe('A edited');
    expect(activeFileStore.tabs).toEqual([]);
  });

  it('keeps the tab with its error when that save fails', async () => {
    failWrites = true;
    await vaultsStore.selectVault('v2');
    expect(vaultsStore.activeVaultId).toBe('v2');
    expect(activeFileStore.tabs.map((tab) => [tab.relativePath, tab.status])).toEqual([['a.md', 'error']]);
    expect(toast.toasts.at(-1)?.duration).toBe(0);
  });

  it('saves before removing the vault, and does not remove it when the save fails', async () => {
    failWrites = true;
    await expect(vaultsStore.removeVault('v1')).rejects.toBe('Permission denied (os error 13)');
    expect(fake.commands()).not.toContain('vault_remove');
    expect(vaultsStore.vaults.map((v) => v.id)).toEqual(['v1', 'v2']);

    failWrites = false;
    await vaultsStore.removeVault('v1');
    const order = fake.commands().filter((c) => c === 'file_write' || c === 'vault_remove');
    expect(order.slice(-2)).toEqual(['file_write', 'vault_remove']);
    expect(files.get('a.md')).toBe('A edited');
    expect([vaultsStore.vaults.map((v) => v.id), vaultsStore.activeVaultId, vaultsStore.vaultStates]).toEqual([
      ['v2'],
      null,
      {}
    ]);
    expect(activeFileStore.tabs).toEqual([]);
  });

  it('saves the pending edit before the vault turns read-only, and stays editable when it fails', async () => {
    fake.on('vault_update', ({ id, mode }) => ({ ...vault(id as string), mode }));
    failWrites = true;
    await expect(vaultsStore.updateVault('v1', { mode: 'readonly' })).rejects.toBe('Permission denied (os error 13)');
    expect(fake.commands()).not.toContain('vault_update');
    expect(vaultsStore.isVaultReadonly('v1')).toBe(false);
    failWrites = false;
    await vaultsStore.updateVault('v1', { mode: 'readonly' });
    expect(files.get('a.md')).toBe('A edited');
    expect(vaultsStore.isVaultReadonly('v1')).toBe(true);
    expect(activeFileStore.tabs.map((tab) => tab.status)).toEqual(['saved']);
  });

  it('stops removing all vaults at the first failure', async () => {
    fake.on('vault_remove', ({ id }) => {
      if (id === 'v2') throw 'Vault not found: v2';
      return null;
    });
    await expect(vaultsStore.removeAllVaults()).rejects.toBe('Vault not found: v2');
    expect(vaultsStore.vaults.map((v) => v.id)).toEqual(['v2']);
  });
});

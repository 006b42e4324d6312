import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import type { Vault } from '$lib/bridge/types';
import { i18n } from '$lib/i18n';
import { settingsStore } from '$lib/stores/settings.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import Sidebar from './Sidebar.svelte';
import { SidebarState } from '$lib/vault/sidebarState.svelte';
import { MemoryVault } from '$lib/testing/memoryVault';

const settle = async () => {
  for (let n = 0; n < 5; n++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const vault = (id: string, name: string, mode: 'edit' | 'readonly' = 'edit') =>
  ({ id, name, path: `/v/${id}`, mode, color: '#fff' }) as Vault;

let fake: FakeBridge;

beforeEach(() => {
  i18n.setLocale('en');
  fake = installFakeBridge();
  new MemoryVault({ 'a.md': '', 'pic.png': '', 'img/only.png': '' }).install(fake);
  vaultsStore.vaults = [vault('one', 'One'), vault('two', 'Two', 'readonly')];
  vaultsStore.activeVaultId = null;
  vaultsStore.vaultStates = {};
  settingsStore.current = { ...settingsStore.current, sidebar: { hideNonMarkdown: false, showFolderCounts: true } };
});

afterEach(() => {
  vaultsStore.vaults = [];
  vaultsStore.activeVaultId = null;
  removeFakeBridge();
  i18n.setLocale('fr');
});

describe('sidebar', () => {
  it('empties the filter and clears the selection when another vault is selected, then scans it', async () => {
    const state = new SidebarState();
    render(Sidebar, { state });
    await fireEvent.click(screen.getByText('One'));
    await settle();
    expect(screen.getByText('pic.png')).toBeTruthy();
    state.filter = 'pic';
    state.select(state.tree!.children![0]);
    await fireEvent.click(screen.getByText('Two'));
    await settle();
    expect(state.filter).toBe('');
    expect(state.selection).toBeNull();
    // The palette's note list scans Markdown-only alongside; the tree lists every file here.
    const treeScans = fake.calls.filter((c) => c.cmd === 'vault_scan' && c.args.markdownOnly === false);
    expect(treeScans.map((c) => c.args.vaultId)).toEqual(['one', 'two']);
  });

  it('rescans Markdown-only when "Show all files" is switched off', async () => {
    vaultsStore.activeVaultId = 'one';
    render(Sidebar, { state: new SidebarState() });
    await settle();
    expect(screen.getByText('pic.png')).toBeTruthy();
    fake.calls.length = 0;
    await fireEvent.click(screen.getByRole('switch', { name: 'Show all files' }));
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'vault_scan').map((c) => c.args.markdownOnly)).toEqual([true]);
    expect(screen.queryByText('pic.png')).toBeNull();
  });

  it('does not rescan when another setting is stored', async () => {
    vaultsStore.activeVaultId = 'one';
    render(Sidebar, { state: new SidebarState() });
    await settle();
    fake.calls.length = 0;
    // The changelog marked seen at start replaces the whole settings object.
    settingsStore.current = { ...settingsStore.current, meta: { ...settingsStore.current.meta, lastSeenChangelogVersion: '9.9.9' } };
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'vault_scan')).toEqual([]);
  });

  it('shows a scan failure in place of the tree', async () => {
    fake.on('vault_scan', () => {
      throw 'No such file or directory (os error 2)';
    });
    vaultsStore.activeVaultId = 'one';
    render(Sidebar, { state: new SidebarState() });
    await settle();
    expect(screen.getByText('No such file or directory (os error 2)')).toBeTruthy();
    expect(screen.queryByRole('tree')).toBeNull();
  });

  it('shows the files menu disabled and no tree menu in a read-only vault', async () => {
    vaultsStore.activeVaultId = 'two';
    render(Sidebar, { state: new SidebarState() });
    await settle();
    await fireEvent.contextMenu(screen.getByText('a.md'));
    expect(screen.queryByRole('menu')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'File actions' }));
    const items = screen.getAllByRole('menuitem');
    expect(items.map((item) => [item.textContent!.trim(), item.getAttribute('aria-disabled')])).toEqual([
      ['New file', 'true'],
      ['New folder', 'true'],
      ['Import Markdown files', 'true']
    ]);
  });
});

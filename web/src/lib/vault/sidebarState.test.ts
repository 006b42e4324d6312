import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { errorText } from '$lib/bridge/errorText';
import { failureKind } from '$lib/bridge/nativeErrors';
import type { Vault } from '$lib/bridge/types';
import { i18n } from '$lib/i18n';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { platform } from '$lib/stores/platform.svelte';
import { settingsStore } from '$lib/stores/settings.svelte';
import { toast } from '$lib/stores/toast.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import { SidebarState } from './sidebarState.svelte';
import { MemoryVault } from '$lib/testing/memoryVault';
import { findEntry } from './treeRules';

const VAULT: Vault = { id: 'v', name: 'Notes', path: '/home/me/Notes', mode: 'edit', color: '#fff' } as Vault;

let fake: FakeBridge;
let disk: MemoryVault;
let sidebar: SidebarState;

async function settle(): Promise<void> {
  for (let n = 0; n < 5; n++) await new Promise((resolve) => setTimeout(resolve, 0));
}

beforeEach(async () => {
  i18n.locale = 'en';
  fake = installFakeBridge();
  disk = new MemoryVault({
    'notes/plan.md': '# Plan\n![p](assets/p.png)',
    'notes/assets/p.png': 'png',
    'a.md': 'see [plan](notes/plan.md#goals)',
    'b.md': '[p](./notes/plan.md)',
    'img.png': 'png',
    'archive/old.md': 'x'
  }).install(fake);
  vaultsStore.vaults = [VAULT];
  vaultsStore.activeVaultId = 'v';
  vaultsStore.vaultStates = {};
  settingsStore.current = {
    ...settingsStore.current,
    sidebar: { hideNonMarkdown: false, showFolderCounts: true },
    files: { ...settingsStore.current.files, confirmDelete: true }
  };
  sidebar = new SidebarState();
  await sidebar.onVaultChanged();
});

afterEach(async () => {
  await activeFileStore.close();
  vaultsStore.vaults = [];
  vaultsStore.activeVaultId = null;
  toast.toasts = [];
  removeFakeBridge();
});

const entry = (path: string) => findEntry(sidebar.tree, path)!;

describe('creating', () => {
  it('creates a note in the selected folder, opens it and closes the field', async () => {
    sidebar.select(entry('notes'));
    sidebar.startCreate('file');
    expect(sidebar.creatingAt).toEqual({ mode: 'file', parentPath: 'notes' });
    expect(vaultsStore.vaultStates.v.expandedFolders).toEqual(['notes']);
    await sidebar.submitCreate('ideas');
    expect(disk.text('notes/ideas.md')).toBe('');
    expect(activeFileStore.activeFile?.relativePath).toBe('notes/ideas.md');
    expect(sidebar.creatingAt).toBeNull();
  });

  it('reports a failure in the top alert and still closes the field', async () => {
    sidebar.startCreate('file', '');
    await sidebar.submitCreate('a');
    expect(sidebar.topAlert).toBe('Could not create: Something with that name is already there.');
    expect(sidebar.creatingAt).toBeNull();
  });

  it('does nothing in a read-only vault', () => {
    vaultsStore.vaults = [{ ...VAULT, mode: 'readonly' }];
    sidebar.startCreate('folder');
    expect(sidebar.creatingAt).toBeNull();
    sidebar.openTreeMenu({ kind: 'root' }, 0, 0);
    expect(sidebar.menu).toBeNull();
  });
});

describe('renaming a note with referrers', () => {
  async function renameTo(text: string, answer: 'update' | 'without' | 'cancel') {
    sidebar.startRename(entry('notes/plan.md'));
    const done = sidebar.submitRename(text);
    await vi.waitFor(() => expect(sidebar.linkQuestion).not.toBeNull());
    expect(sidebar.linkQuestion!.referrers.map((r) => [r.path, r.count])).toEqual([
      ['a.md', 1],
      ['b.md', 1]
    ]);
    sidebar.linkQuestion!.answer(answer);
    await done;
  }

  it('"update" renames and rewrites both referrers, keeping the anchor', async () => {
    await renameTo('final', 'update');
    expect(disk.text('notes/final.md')).toBeDefined();
    expect(disk.text('a.md')).toBe('see [plan](notes/final.md#goals)');
    expect(disk.text('b.md')).toBe('[p](notes/final.md)');
    expect(sidebar.renamingPath).toBeNull();
  });

  it('cancel renames nothing; "without" renames only', async () => {
    await renameTo('again', 'cancel');
    expect(disk.text('notes/plan.md')).toBeDefined();
    expect(disk.text('notes/again.md')).toBeUndefined();
    expect(sidebar.renamingPath).toBeNull();
    await renameTo('final', 'without');
    expect(disk.text('notes/final.md')).toBeDefined();
    expect(disk.text('a.md')).toBe('see [plan](notes/plan.md#goals)');
  });

  it('moves the open tab to the new path before the tree is scanned again', async () => {
    await activeFileStore.openFile('v', 'notes/plan.md');
    const pathsAtScan: string[] = [];
    fake.on('vault_scan', () => {
      pathsAtScan.push(activeFileStore.activeTab!.relativePath);
      return disk.scan();
    });
    await renameTo('final', 'without');
    expect(pathsAtScan).toEqual(['notes/final.md']);
    await activeFileStore.recheckOpenFiles();
    expect(activeFileStore.activeTab?.status).not.toBe('deleted');
  });
});

describe('renaming other entries', () => {
  it('keeps the typed name of a file that is not a note', async () => {
    sidebar.startRename(entry('img.png'));
    await sidebar.submitRename('photo.png');
    expect(disk.text('photo.png')).toBe('png');
    expect(disk.text('photo.png.md')).toBeUndefined();
  });

  it('throws a failing rename back to the field, which stays open', async () => {
    sidebar.startRename(entry('img.png'));
    const failure = await sidebar.submitRename('a.md').then(() => null, (error: unknown) => error);
    expect(failureKind(failure)).toBe('alreadyExists');
    expect(errorText(failure)).toMatch(/File exists/);
    expect(sidebar.renamingPath).toBe('img.png');
  });

  it('asks before renaming a folder that notes link into, and never rewrites those links', async () => {
    sidebar.startRename(entry('notes'));
    await sidebar.submitRename('docs');
    expect(sidebar.renamingPath).toBeNull();
    expect(sidebar.confirm?.message).toBe(
      '2 files reference this folder. Their links (or images) will break if you continue — Quivet does not update folder links automatically yet.'
    );
    await sidebar.confirm!.action();
    expect(disk.text('docs/plan.md')).toBeDefined();
    expect(disk.text('a.md')).toBe('see [plan](notes/plan.md#goals)');
    expect(sidebar.confirm).toBeNull();
  });
});

describe('moving', () => {
  it('moves a note into a folder, rewriting its own links and expanding the target', async () => {
    disk.put('a.md', 'no links now');
    disk.put('b.md', 'none');
    await sidebar.moveByDrop('notes/plan.md', 'archive');
    expect(disk.text('archive/plan.md')).toBe('# Plan\n![p](../notes/assets/p.png)');
    expect(vaultsStore.vaultStates.v.expandedFolders).toEqual(['archive']);
    expect(toast.toasts.at(-1)).toMatchObject({ message: 'Moved', details: 'to archive' });
  });

  it('moves with "Move to…" and reports a failure as a toast', async () => {
    sidebar.openMovePicker(entry('img.png'));
    expect(sidebar.movePicker).toEqual({ path: 'img.png', excludePath: null });
    await sidebar.submitMovePicker('archive');
    expect(disk.text('archive/img.png')).toBe('png');
    disk.put('img2.png', 'x');
    disk.put('archive/img2.png', 'y');
    await sidebar.rescan();
    sidebar.openMovePicker(entry('img2.png'));
    await sidebar.submitMovePicker('archive');
    expect(toast.toasts.at(-1)).toMatchObject({ type: 'error', message: 'Could not move' });
    expect(sidebar.topAlert).toBeNull();
  });
});

describe('deleting', () => {
  it('deleting the active note closes only its tab, after the other tabs are saved', async () => {
    await activeFileStore.openFile('v', 'b.md');
    activeFileStore.updateContentFor('v', 'b.md', 'edited');
    await activeFileStore.openFile('v', 'a.md');
    activeFileStore.updateContentFor('v', 'a.md', 'unsaved but deleted');
    sidebar.requestDelete(entry('a.md'));
    expect(sidebar.confirm?.title).toBe('Delete a.md');
    await sidebar.confirm!.action();
    expect(disk.text('a.md')).toBeUndefined();
    expect(disk.text('b.md')).toBe('edited');
    expect(activeFileStore.tabs.map((tab) => tab.relativePath)).toEqual(['b.md']);
    expect(vaultsStore.lastOpenedFile).toBeNull();
    expect(sidebar.confirm).toBeNull();
  });

  it('words a folder deletion with what the tree holds below it', async () => {
    i18n.locale = 'fr';
    disk.put('x/1.md', '');
    disk.put('x/2.md', '');
    disk.put('x/3.md', '');
    disk.folders.add('x/sub');
    await sidebar.rescan();
    sidebar.requestDelete(entry('x'));
    expect(sidebar.confirm?.message).toBe(
      'Le dossier "x" et 3 fichiers + 1 sous-dossier sera supprimé du disque. Cette action est irréversible.'
    );
    await sidebar.confirm!.action();
    expect(toast.toasts.at(-1)).toMatchObject({ message: 'Dossier supprimé', details: 'x (3 fichiers + 1 sous-dossier)' });
  });

  it('deletes at once when confirmation is off', async () => {
    settingsStore.current = { ...settingsStore.current, files: { ...settingsStore.current.files, confirmDelete: false } };
    sidebar.requestDelete(entry('img.png'));
    await settle();
    expect(sidebar.confirm).toBeNull();
    expect(disk.text('img.png')).toBeUndefined();
  });
});

describe('scanning and paths', () => {
  it('names the file manager, not the Finder, when a reveal fails on Linux', async () => {
    platform.os = 'linux';
    fake.on('file_reveal_in_finder', () => {
      throw 'no file manager';
    });
    await sidebar.reveal('v', 'a.md');
    expect(sidebar.topAlert).toBe('Could not open the file manager: no file manager');
    i18n.locale = 'fr';
    await sidebar.reveal('v', 'a.md');
    expect(sidebar.topAlert).toMatch(/^Impossible d'ouvrir le gestionnaire de fichiers\s: no file manager$/);
    platform.os = undefined;
  });

  it('shows a scan failure instead of the tree, and prunes expanded folders that are gone', async () => {
    vaultsStore.vaultStates = { v: { expandedFolders: ['notes', 'gone'] } };
    await sidebar.rescan();
    expect(vaultsStore.vaultStates.v.expandedFolders).toEqual(['notes']);
    fake.on('vault_scan', () => {
      throw 'Vault not found: v';
    });
    await sidebar.rescan();
    expect(sidebar.tree).toBeNull();
    expect(sidebar.scanError).toBe('Vault not found: v');
  });

  it('copies the absolute path joined to the vault folder as stored', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    vaultsStore.vaults = [{ ...VAULT, path: 'C:\\Users\\me\\Vault' }];
    await sidebar.copyPath(entry('notes/plan.md'), true);
    expect(writeText).toHaveBeenCalledWith('C:\\Users\\me\\Vault/notes/plan.md');
  });

  it('imports into the selected folder, expands it and selects the first file', async () => {
    fake.on('plugin:dialog|open', () => ['/tmp/x.md', '/tmp/y.md']);
    fake.on('file_import', ({ sourcePaths, targetParent }) => {
      const out = (sourcePaths as string[]).map((p) => `${targetParent}/${p.split('/').pop()}`);
      for (const p of out) disk.put(p, '');
      return out;
    });
    sidebar.select(entry('archive'));
    await sidebar.importFiles();
    expect(sidebar.selection?.relativePath).toBe('archive/x.md');
    expect(vaultsStore.vaultStates.v.expandedFolders).toEqual(['archive']);
    expect(toast.toasts.at(-1)?.message).toBe('2 files imported');
  });
});

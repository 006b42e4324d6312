// The sidebar's menus: the tree's context menus, the Files and Vaults header menus and a vault's
// own menu. Each is a list of items built from the actions it offers; nothing here acts itself.
import ArrowRightLeft from '@lucide/svelte/icons/arrow-right-left';
import ClipboardCopy from '@lucide/svelte/icons/clipboard-copy';
import Copy from '@lucide/svelte/icons/copy';
import Download from '@lucide/svelte/icons/download';
import ExternalLink from '@lucide/svelte/icons/external-link';
import Eye from '@lucide/svelte/icons/eye';
import FileInput from '@lucide/svelte/icons/file-input';
import FilePlus from '@lucide/svelte/icons/file-plus';
import FolderOpen from '@lucide/svelte/icons/folder-open';
import FolderPlus from '@lucide/svelte/icons/folder-plus';
import Lock from '@lucide/svelte/icons/lock';
import Pencil from '@lucide/svelte/icons/pencil';
import Plus from '@lucide/svelte/icons/plus';
import Trash from '@lucide/svelte/icons/trash';
import type { FileEntry, Vault } from '$lib/bridge/types';
import type { MenuItem } from '$lib/utils/contextMenu';
import { t } from '$lib/i18n';
import { platform } from '$lib/stores/platform.svelte';
import type { FileOperations } from './fileOperations';
import type { CreateMode, TreeContext } from './sidebarContext';
import type { VaultActions } from './vaultActions';

/** The file actions a tree menu offers, on the vault the menu was opened in. */
export type TreeMenuActions = Pick<
  FileOperations,
  'startCreate' | 'startRename' | 'duplicate' | 'openMovePicker' | 'copyPath' | 'reveal' | 'exportFile' | 'requestDelete'
>;

const revealLabel = () => t(platform.revealLabelKey());

function copyPathItems(entry: FileEntry, actions: TreeMenuActions): MenuItem[] {
  return [
    { label: t('sidebar.menu.copyPathRelative'), icon: ClipboardCopy, onClick: () => void actions.copyPath(entry, false) },
    { label: t('sidebar.menu.copyPathAbsolute'), icon: ClipboardCopy, onClick: () => void actions.copyPath(entry, true) }
  ];
}

export function treeMenuItems(
  context: TreeContext,
  vaultId: string,
  actions: TreeMenuActions,
  openFile: (path: string) => void
): MenuItem[] {
  if (context.kind === 'root') {
    return [
      { label: t('sidebar.menu.newNoteRoot'), icon: FilePlus, onClick: () => actions.startCreate('file', '') },
      { label: t('sidebar.menu.newFolderRoot'), icon: FolderPlus, onClick: () => actions.startCreate('folder', '') }
    ];
  }
  const entry = context.entry;
  const reveal: MenuItem = { label: revealLabel(), icon: ExternalLink, onClick: () => void actions.reveal(vaultId, entry.relativePath) };
  const remove: MenuItem = { label: t('common.delete'), icon: Trash, danger: true, onClick: () => actions.requestDelete(entry) };
  const rename: MenuItem = { label: t('common.rename'), icon: Pencil, onClick: () => actions.startRename(entry) };
  if (context.kind === 'directory') {
    return [
      { label: t('sidebar.menu.newNoteHere'), icon: FilePlus, onClick: () => actions.startCreate('file', entry.relativePath) },
      { label: t('sidebar.menu.newFolderHere'), icon: FolderPlus, onClick: () => actions.startCreate('folder', entry.relativePath) },
      { kind: 'separator' },
      rename,
      { kind: 'separator' },
      ...copyPathItems(entry, actions),
      reveal,
      { kind: 'separator' },
      remove
    ];
  }
  return [
    { label: t('common.open'), icon: FolderOpen, onClick: () => openFile(entry.relativePath) },
    { kind: 'separator' },
    rename,
    { label: t('common.duplicate'), icon: Copy, onClick: () => void actions.duplicate(entry) },
    { label: t('common.moveTo'), icon: ArrowRightLeft, onClick: () => actions.openMovePicker(entry) },
    { kind: 'separator' },
    ...copyPathItems(entry, actions),
    reveal,
    { label: t('sidebar.menu.export'), icon: Download, onClick: () => void actions.exportFile(entry) },
    { kind: 'separator' },
    remove
  ];
}

/** The Files header menu; every item is disabled when the vault cannot be changed. */
export function filesMenuItems(disabled: boolean, actions: Pick<FileOperations, 'startCreate' | 'importFiles'>): MenuItem[] {
  return [
    { label: t('sidebar.action.newFile'), icon: FilePlus, disabled, onClick: () => actions.startCreate('file') },
    { label: t('sidebar.action.newFolder'), icon: FolderPlus, disabled, onClick: () => actions.startCreate('folder') },
    { label: t('sidebar.action.importMarkdown'), icon: FileInput, disabled, onClick: () => void actions.importFiles() }
  ];
}

export function vaultsMenuItems(vaultCount: number, actions: Pick<VaultActions, 'addVault' | 'requestRemoveAllVaults'>): MenuItem[] {
  return [
    { label: t('sidebar.action.addVault'), icon: Plus, onClick: () => void actions.addVault() },
    { kind: 'separator' },
    {
      label: t('sidebar.menu.removeAllVaults'),
      icon: Trash,
      danger: true,
      disabled: vaultCount === 0,
      onClick: () => actions.requestRemoveAllVaults()
    }
  ];
}

export type VaultMenuActions = Pick<VaultActions, 'renameVault' | 'switchMode' | 'copyVaultPath' | 'requestRemoveVault'>;

/** What a vault's menu needs beyond the vault actions. */
export interface VaultMenuSteps {
  /** Selects the vault, then opens the field for a new entry at its root. */
  createAtRoot(mode: CreateMode): Promise<void>;
  reveal(vaultId: string, path: string): Promise<void>;
}

export function vaultMenuItems(vault: Vault, actions: VaultMenuActions, steps: VaultMenuSteps): MenuItem[] {
  const readonly = vault.mode === 'readonly';
  return [
    { label: t('sidebar.menu.newNoteRoot'), icon: FilePlus, disabled: readonly, onClick: () => void steps.createAtRoot('file') },
    { label: t('sidebar.menu.newFolderRoot'), icon: FolderPlus, disabled: readonly, onClick: () => void steps.createAtRoot('folder') },
    { kind: 'separator' },
    { label: t('sidebar.menu.renameVault'), icon: Pencil, onClick: () => actions.renameVault(vault) },
    readonly
      ? { label: t('sidebar.menu.editMode'), icon: Eye, onClick: () => void actions.switchMode(vault) }
      : { label: t('sidebar.menu.readOnlyMode'), icon: Lock, onClick: () => void actions.switchMode(vault) },
    { kind: 'separator' },
    { label: revealLabel(), icon: ExternalLink, onClick: () => void steps.reveal(vault.id, '') },
    { label: t('sidebar.menu.copyVaultPath'), icon: ClipboardCopy, onClick: () => void actions.copyVaultPath(vault) },
    { kind: 'separator' },
    { label: t('sidebar.menu.removeVault'), icon: Trash, danger: true, onClick: () => actions.requestRemoveVault(vault) }
  ];
}

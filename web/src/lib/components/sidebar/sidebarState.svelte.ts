// The sidebar's state and every action it offers on vaults and on the active vault's files. The
// components only draw this state and forward gestures; each action awaits its native commands
// one after the other and reports a failure in the form the user expects (toast, top alert,
// inline field error or dialog error line).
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
import {
  fileCreate,
  fileDelete,
  fileDuplicate,
  fileImport,
  fileRead,
  fileRename,
  fileRevealInFinder,
  folderCreate,
  folderDelete,
  vaultScan
} from '$lib/bridge/api';
import { shellDialog } from '$lib/bridge/shell';
import type { FileEntry, Vault } from '$lib/bridge/types';
import type { MenuItem } from '$lib/components/contextMenu';
import { t, type MessageKey } from '$lib/i18n';
import {
  applyReferenceUpdates,
  collectFolderReferrers,
  collectReferrers,
  rewriteMovedFileOutgoing,
  type Referrer
} from '$lib/links/linkRefactor';
import { activeFileStore, type Tab } from '$lib/stores/activeFile.svelte';
import { platform } from '$lib/stores/platform.svelte';
import { settingsStore } from '$lib/stores/settings.svelte';
import { toast } from '$lib/stores/toast.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { errorText } from '$lib/utils/errorText';
import { defaultExportFilename, runExportWithToast } from '$lib/utils/export';
import { isMarkdownFile } from '$lib/utils/fileType';
import { getFileName, getParentPath, joinPath } from '$lib/utils/path';
import { findInsertionTarget, pruneExpandedFolders } from '$lib/utils/tree';
import { createPath, movedPath, renamedPath } from './naming';
import { countBelow, findEntry } from './treeRules';

export type CreateMode = 'file' | 'folder';

export interface CreatingAt {
  mode: CreateMode;
  parentPath: string;
}

export type TreeContext =
  | { kind: 'file'; entry: FileEntry }
  | { kind: 'directory'; entry: FileEntry }
  | { kind: 'root' };

export interface MenuState {
  x: number;
  y: number;
  items: MenuItem[];
}

export interface ConfirmState {
  title: string;
  message: string;
  confirmLabel?: string;
  danger: boolean;
  action: () => Promise<void>;
}

export interface InputState {
  title: string;
  placeholder: string;
  defaultValue: string;
  action: (text: string) => Promise<void>;
}

export interface MovePickerState {
  path: string;
  excludePath: string | null;
}

export type LinkAnswer = 'update' | 'without' | 'cancel';

export interface LinkQuestion {
  oldPath: string;
  newPath: string;
  referrers: Referrer[];
  answer: (choice: LinkAnswer) => void;
}

/** What a move or rename of a file does about the notes that link to it. */
type LinkDecision = 'cancel' | { updateRefs: boolean; referrers: Referrer[] };

async function writeClipboard(text: string): Promise<void> {
  if (!navigator.clipboard) throw new Error('Clipboard unavailable');
  await navigator.clipboard.writeText(text);
}

export class SidebarState {
  filter = $state('');
  tree = $state.raw<FileEntry | null>(null);
  scanError = $state<string | null>(null);
  topAlert = $state<string | null>(null);
  selection = $state.raw<FileEntry | null>(null);
  creatingAt = $state.raw<CreatingAt | null>(null);
  renamingPath = $state<string | null>(null);
  menu = $state.raw<MenuState | null>(null);
  confirm = $state.raw<ConfirmState | null>(null);
  input = $state.raw<InputState | null>(null);
  movePicker = $state.raw<MovePickerState | null>(null);
  linkQuestion = $state.raw<LinkQuestion | null>(null);

  private get vault(): Vault | null {
    return vaultsStore.activeVault;
  }

  private get writable(): Vault | null {
    const vault = this.vault;
    return vault && vault.mode !== 'readonly' ? vault : null;
  }

  private alert(message: MessageKey, failure: unknown): void {
    this.topAlert = t('common.errorWithDetail', { message: t(message), error: errorText(failure) });
  }

  private fail(message: MessageKey, failure: unknown, withAlert: boolean): void {
    if (withAlert) this.alert(message, failure);
    toast.error(t(message), { details: errorText(failure) });
  }

  // ---- scanning -------------------------------------------------------------------------

  /** Follows a change of the active vault (or of the Markdown-only setting). */
  onVaultChanged = async (): Promise<void> => {
    if (!this.vault) {
      this.tree = null;
      this.selection = null;
      this.creatingAt = null;
      return;
    }
    this.scanError = null;
    await this.rescan();
  };

  rescan = async (): Promise<void> => {
    const vault = this.vault;
    if (!vault) return;
    const markdownOnly = settingsStore.current.sidebar.hideNonMarkdown;
    try {
      const tree = await vaultScan(vault.id, markdownOnly);
      if (this.vault?.id !== vault.id) return;
      this.tree = tree;
      this.scanError = null;
      const expanded = vaultsStore.vaultStates[vault.id]?.expandedFolders ?? [];
      const kept = pruneExpandedFolders(expanded, tree);
      if (kept.length !== expanded.length) vaultsStore.setExpandedFolders(vault.id, kept);
    } catch (failure) {
      if (this.vault?.id !== vault.id) return;
      this.scanError = errorText(failure);
      this.tree = null;
    }
  };

  private isExpanded(path: string): boolean {
    const vault = this.vault;
    return !!vault && (vaultsStore.vaultStates[vault.id]?.expandedFolders ?? []).includes(path);
  }

  private expand(path: string): void {
    const vault = this.vault;
    if (vault && path !== '' && !this.isExpanded(path)) vaultsStore.toggleFolderExpansion(vault.id, path);
  }

  // ---- opening and selecting --------------------------------------------------------------

  openFile = (path: string): void => {
    const vault = this.vault;
    if (vault) void activeFileStore.openFile(vault.id, path);
  };

  toggleFolder = (path: string): void => {
    const vault = this.vault;
    if (vault) vaultsStore.toggleFolderExpansion(vault.id, path);
  };

  openEntry = (entry: FileEntry): void => {
    if (entry.isDirectory) this.toggleFolder(entry.relativePath);
    else this.openFile(entry.relativePath);
  };

  select = (entry: FileEntry | null): void => {
    this.selection = entry;
  };

  // ---- creating -----------------------------------------------------------------------------

  startCreate = (mode: CreateMode, parent?: string): void => {
    if (!this.writable) return;
    const parentPath = parent ?? findInsertionTarget(this.selection);
    this.expand(parentPath);
    this.renamingPath = null;
    this.creatingAt = { mode, parentPath };
  };

  cancelCreate = (): void => {
    this.creatingAt = null;
  };

  submitCreate = async (text: string): Promise<void> => {
    const vault = this.writable;
    const creating = this.creatingAt;
    if (!vault || !creating) return;
    const path = createPath(creating.parentPath, text, creating.mode);
    try {
      if (creating.mode === 'file') {
        await fileCreate(vault.id, path);
        await this.rescan();
        await activeFileStore.openFile(vault.id, path);
        toast.success(t('sidebar.toast.fileCreated'), { details: getFileName(path) });
      } else {
        await folderCreate(vault.id, path);
        await this.rescan();
        toast.success(t('sidebar.toast.folderCreated'), { details: text });
      }
    } catch (failure) {
      this.fail('sidebar.error.create', failure, true);
    } finally {
      this.creatingAt = null;
    }
  };

  // ---- links around a move ------------------------------------------------------------------

  /** Asks about the notes linking to a Markdown file before it moves; nothing changes before. */
  private async linkGate(oldPath: string, newPath: string, isNote: boolean): Promise<LinkDecision> {
    const vault = this.vault;
    if (!vault || !isNote) return { updateRefs: false, referrers: [] };
    const referrers = await collectReferrers(vault.id, oldPath);
    if (referrers.length === 0) return { updateRefs: false, referrers };
    const choice = await new Promise<LinkAnswer>((resolve) => {
      let settled = false;
      this.linkQuestion = {
        oldPath,
        newPath,
        referrers,
        answer: (answer) => {
          if (settled) return;
          settled = true;
          this.linkQuestion = null;
          resolve(answer);
        }
      };
    });
    if (choice === 'cancel') return 'cancel';
    return { updateRefs: choice === 'update', referrers };
  }

  /**
   * Renames on disk and lets the open tabs follow at once, before any rescan or disk event, so
   * that a renamed note is never taken for a deleted one. Pending saves land first, under the old
   * path, so none of them recreates it.
   */
  private async renameOnDisk(vaultId: string, oldPath: string, newPath: string): Promise<void> {
    await activeFileStore.flushAll();
    await fileRename(vaultId, oldPath, newPath);
    activeFileStore.renamePath(vaultId, oldPath, newPath);
    const selected = this.selection;
    if (selected && (selected.relativePath === oldPath || selected.relativePath.startsWith(oldPath + '/'))) {
      const relativePath = newPath + selected.relativePath.slice(oldPath.length);
      this.selection = { ...selected, relativePath, name: getFileName(relativePath) };
    }
  }

  /** After a note moved: its own links from the new folder, then the referrers when asked. */
  private async followUpLinks(vaultId: string, oldPath: string, newPath: string, decision: LinkDecision): Promise<void> {
    if (decision === 'cancel') return;
    if (isMarkdownFile(oldPath)) await rewriteMovedFileOutgoing(vaultId, oldPath, newPath);
    if (decision.updateRefs) await applyReferenceUpdates(vaultId, decision.referrers, oldPath, newPath);
  }

  // ---- renaming -----------------------------------------------------------------------------

  startRename = (entry: FileEntry): void => {
    if (!this.writable) return;
    this.creatingAt = null;
    this.renamingPath = entry.relativePath;
  };

  cancelRename = (): void => {
    this.renamingPath = null;
  };

  /** Errors of the rename itself are thrown back to the inline field, which stays open. */
  submitRename = async (text: string): Promise<void> => {
    const vault = this.writable;
    const path = this.renamingPath;
    const entry = path === null ? null : findEntry(this.tree, path);
    if (!vault || !entry || path === null || text === entry.name) {
      this.renamingPath = null;
      return;
    }
    const newPath = renamedPath(path, entry.isDirectory, text);
    if (newPath === path) {
      this.renamingPath = null;
      return;
    }
    if (entry.isDirectory) {
      await this.renameFolder(vault, entry, newPath);
      return;
    }
    const decision = await this.linkGate(path, newPath, isMarkdownFile(entry.name));
    if (decision === 'cancel') {
      this.renamingPath = null;
      return;
    }
    await this.renameOnDisk(vault.id, path, newPath);
    this.renamingPath = null;
    await this.rescan();
    await this.followUpLinks(vault.id, path, newPath, decision);
    toast.success(t('sidebar.toast.fileRenamed'), { details: getFileName(newPath) });
  };

  private async renameFolder(vault: Vault, entry: FileEntry, newPath: string): Promise<void> {
    const path = entry.relativePath;
    const run = async () => {
      await this.renameOnDisk(vault.id, path, newPath);
      this.renamingPath = null;
      await this.rescan();
      toast.success(t('sidebar.toast.folderRenamed'), { details: getFileName(newPath) });
    };
    const referrers = await collectFolderReferrers(vault.id, path);
    if (referrers.length === 0) {
      await run();
      return;
    }
    this.renamingPath = null;
    this.confirm = {
      title: t('sidebar.confirm.renameFolderTitle', { name: entry.name }),
      message: t('sidebar.confirm.renameFolderMsg', { count: referrers.length }),
      confirmLabel: t('sidebar.confirm.renameFolderConfirm'),
      danger: false,
      action: async () => {
        await run();
        this.confirm = null;
      }
    };
  }

  // ---- moving -------------------------------------------------------------------------------

  /** A drop in the tree: `target` is a folder path, "" for the vault root. */
  moveByDrop = (source: string, target: string): Promise<void> => this.move(source, target, true);

  openMovePicker = (entry: FileEntry): void => {
    if (!this.writable || entry.isDirectory) return;
    const parent = getParentPath(entry.relativePath);
    this.movePicker = { path: entry.relativePath, excludePath: parent === '' ? null : parent };
  };

  closeMovePicker = (): void => {
    this.movePicker = null;
  };

  submitMovePicker = async (target: string): Promise<void> => {
    const picker = this.movePicker;
    if (!picker) return;
    this.movePicker = null;
    if (movedPath(picker.path, target) === picker.path) return;
    await this.move(picker.path, target, false);
  };

  private async move(source: string, target: string, byDrop: boolean): Promise<void> {
    const vault = this.writable;
    if (!vault) return;
    const newPath = movedPath(source, target);
    if (newPath === source) return;
    const decision = await this.linkGate(source, newPath, isMarkdownFile(getFileName(source)));
    if (decision === 'cancel') return;
    try {
      await this.renameOnDisk(vault.id, source, newPath);
    } catch (failure) {
      this.fail('sidebar.error.move', failure, byDrop);
      return;
    }
    await this.rescan();
    if (byDrop) this.expand(target);
    await this.followUpLinks(vault.id, source, newPath, decision);
    toast.success(t('sidebar.toast.moved'), {
      details: target === '' ? t('sidebar.toast.movedToRoot') : t('sidebar.toast.movedTo', { path: target })
    });
  }

  // ---- duplicating, importing, exporting ---------------------------------------------------

  duplicate = async (entry: FileEntry): Promise<void> => {
    const vault = this.writable;
    if (!vault || entry.isDirectory) return;
    try {
      const copy = await fileDuplicate(vault.id, entry.relativePath);
      await this.rescan();
      await activeFileStore.openFile(vault.id, copy);
      toast.success(t('sidebar.toast.fileDuplicated'), { details: getFileName(copy) });
    } catch (failure) {
      this.fail('sidebar.error.duplicate', failure, true);
    }
  };

  importFiles = async (): Promise<void> => {
    const vault = this.writable;
    if (!vault) return;
    this.topAlert = null;
    let picked: string | string[] | null;
    try {
      picked = await shellDialog.open({
        multiple: true,
        directory: false,
        filters: [{ name: 'Markdown', extensions: ['md', 'markdown'] }]
      });
    } catch (failure) {
      this.alert('sidebar.error.pickFiles', failure);
      return;
    }
    const sources = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
    if (sources.length === 0) return;
    const target = findInsertionTarget(this.selection);
    try {
      const imported = await fileImport(vault.id, sources, target);
      await this.rescan();
      this.expand(target);
      const first = imported[0];
      if (first !== undefined) {
        this.selection = findEntry(this.tree, first) ?? { name: getFileName(first), relativePath: first, isDirectory: false };
      }
      toast.success(t('sidebar.count.imported', { count: imported.length }));
    } catch (failure) {
      this.fail('sidebar.error.import', failure, true);
    }
  };

  exportFile = async (entry: FileEntry): Promise<void> => {
    const vault = this.vault;
    if (!vault) return;
    let content: string;
    try {
      content = await fileRead(vault.id, entry.relativePath);
    } catch (failure) {
      toast.error(t('sidebar.error.export'), { details: errorText(failure) });
      return;
    }
    await runExportWithToast(content, defaultExportFilename(entry.relativePath));
  };

  // ---- deleting -----------------------------------------------------------------------------

  requestDelete = (entry: FileEntry): void => {
    if (!this.writable) return;
    const run = () => (entry.isDirectory ? this.deleteFolder(entry) : this.deleteFile(entry));
    if (!settingsStore.current.files.confirmDelete) {
      void run().catch((failure) => toast.error(t('sidebar.error.delete'), { details: errorText(failure) }));
      return;
    }
    const action = async () => {
      try {
        await run();
      } catch (failure) {
        toast.error(t('sidebar.error.delete'), { details: errorText(failure) });
        throw failure;
      }
    };
    if (entry.isDirectory) {
      const parts = this.deletionParts(entry);
      this.confirm = {
        title: t('sidebar.confirm.deleteFolderTitle', { name: entry.name }),
        message: t('sidebar.confirm.deleteFolderMsg', {
          path: entry.relativePath,
          blast: parts === '' ? '' : t('sidebar.confirm.blast', { parts })
        }),
        confirmLabel: t('common.delete'),
        danger: true,
        action
      };
    } else {
      this.confirm = {
        title: t('sidebar.confirm.deleteFileTitle', { name: entry.name }),
        message: t('sidebar.confirm.deleteFileMsg', { path: entry.relativePath }),
        confirmLabel: t('common.delete'),
        danger: true,
        action
      };
    }
  };

  /** "3 files + 1 subfolder", from the entries the tree holds for the folder; "" when empty. */
  deletionParts(entry: FileEntry): string {
    const { files, folders } = countBelow(entry);
    const parts: string[] = [];
    if (files > 0) parts.push(t('sidebar.count.files', { count: files }));
    if (folders > 0) parts.push(t('sidebar.count.folders', { count: folders }));
    return parts.join(' + ');
  }

  /**
   * Removes an entry, then closes only the tabs of what was removed. The other tabs' pending
   * edits are saved first, so nothing typed elsewhere waits on a tab list that is changing.
   */
  private async removeEntry(entry: FileEntry, remove: (vaultId: string, path: string) => Promise<null>): Promise<void> {
    const vault = this.writable;
    if (!vault) return;
    const path = entry.relativePath;
    const affected = (tab: Tab) =>
      tab.vaultId === vault.id && (tab.relativePath === path || tab.relativePath.startsWith(path + '/'));
    await activeFileStore.saveTabsWhere((tab) => !affected(tab));
    await remove(vault.id, path);
    this.confirm = null;
    if (this.selection && (this.selection.relativePath === path || this.selection.relativePath.startsWith(path + '/'))) {
      this.selection = null;
    }
    await this.rescan();
    const active = activeFileStore.activeTab;
    const activeAffected = active !== null && affected(active);
    // The user confirmed the removal: what those tabs held goes with it, without a second question.
    await activeFileStore.closeTabsWhere(affected, 'quiet');
    if (activeAffected) await vaultsStore.setLastOpenedFile(null);
  }

  private async deleteFile(entry: FileEntry): Promise<void> {
    await this.removeEntry(entry, fileDelete);
    toast.success(t('sidebar.toast.fileDeleted'), { details: entry.name });
  }

  private async deleteFolder(entry: FileEntry): Promise<void> {
    const parts = this.deletionParts(entry);
    await this.removeEntry(entry, folderDelete);
    toast.success(t('sidebar.toast.folderDeleted'), { details: parts === '' ? entry.name : `${entry.name} (${parts})` });
  }

  // ---- paths and the file manager -----------------------------------------------------------

  copyPath = async (entry: FileEntry, absolute: boolean): Promise<void> => {
    const vault = this.vault;
    if (!vault) return;
    const text = absolute ? joinPath(vault.path, entry.relativePath) : entry.relativePath;
    await this.copyText(text);
  };

  private async copyText(text: string): Promise<void> {
    try {
      await writeClipboard(text);
      toast.success(t('sidebar.toast.pathCopied'), { details: text });
    } catch (failure) {
      this.fail('sidebar.error.copy', failure, true);
    }
  }

  reveal = async (vaultId: string, path: string): Promise<void> => {
    try {
      await fileRevealInFinder(vaultId, path);
    } catch (failure) {
      this.alert(platform.revealErrorKey(), failure);
    }
  };

  // ---- vaults -------------------------------------------------------------------------------

  selectVault = async (id: string): Promise<void> => {
    this.selection = null;
    await vaultsStore.selectVault(id);
  };

  addVault = async (): Promise<void> => {
    this.topAlert = null;
    try {
      const vault = await vaultsStore.addVaultFromPicker();
      if (vault) toast.success(t('sidebar.toast.vaultAdded'), { details: vault.name });
    } catch (failure) {
      this.fail('sidebar.error.addVault', failure, true);
    }
  };

  renameVault = (vault: Vault): void => {
    this.input = {
      title: t('sidebar.dialog.renameVaultTitle', { name: vault.name }),
      placeholder: vault.name,
      defaultValue: vault.name,
      action: async (text) => {
        this.input = null;
        if (text === vault.name) return;
        try {
          const updated = await vaultsStore.updateVault(vault.id, { name: text });
          toast.success(t('sidebar.toast.vaultRenamed'), { details: updated.name });
        } catch (failure) {
          toast.error(t('sidebar.error.rename'), { details: errorText(failure) });
        }
      }
    };
  };

  switchMode = async (vault: Vault): Promise<void> => {
    const readonly = vault.mode !== 'readonly';
    try {
      await vaultsStore.updateVault(vault.id, { mode: readonly ? 'readonly' : 'edit' });
      toast.info(t(readonly ? 'sidebar.toast.vaultReadOnly' : 'sidebar.toast.vaultEditing'), { details: vault.name });
    } catch (failure) {
      this.fail('sidebar.error.modeChange', failure, true);
    }
  };

  copyVaultPath = (vault: Vault): Promise<void> => this.copyText(vault.path);

  requestRemoveVault = (vault: Vault): void => {
    this.confirm = {
      title: t('sidebar.confirm.removeVaultTitle', { name: vault.name }),
      message: t('sidebar.confirm.removeVaultMsg', { app: 'Quivet' }),
      danger: true,
      action: async () => {
        const wasActive = vaultsStore.activeVaultId === vault.id;
        const openHere = activeFileStore.activeFile?.vaultId === vault.id;
        try {
          await vaultsStore.removeVault(vault.id);
        } catch (failure) {
          toast.error(t('sidebar.error.removeVault'), { details: errorText(failure) });
          throw failure;
        }
        this.confirm = null;
        if (wasActive && openHere) await vaultsStore.setLastOpenedFile(null);
        toast.info(t('sidebar.toast.vaultRemoved'), { details: vault.name });
      }
    };
  };

  requestRemoveAllVaults = (): void => {
    if (vaultsStore.vaults.length === 0) return;
    this.confirm = {
      title: t('sidebar.confirm.removeAllVaultsTitle'),
      message: t('sidebar.confirm.removeAllVaultsMsg', { count: vaultsStore.vaults.length, app: 'Quivet' }),
      danger: true,
      action: async () => {
        const hadDocument = activeFileStore.activeFile !== null;
        try {
          await vaultsStore.removeAllVaults();
        } catch (failure) {
          toast.error(t('sidebar.error.removeAllVaults'), { details: errorText(failure) });
          throw failure;
        }
        this.confirm = null;
        if (hadDocument) await vaultsStore.setLastOpenedFile(null);
        this.selection = null;
        toast.info(t('sidebar.toast.allVaultsRemoved'));
      }
    };
  };

  // ---- menus --------------------------------------------------------------------------------

  closeMenu = (): void => {
    this.menu = null;
  };

  private revealLabel(): string {
    return t(platform.revealLabelKey());
  }

  openTreeMenu = (context: TreeContext, x: number, y: number): void => {
    const vault = this.writable;
    if (!vault) return;
    let items: MenuItem[];
    if (context.kind === 'root') {
      items = [
        { label: t('sidebar.menu.newNoteRoot'), icon: FilePlus, onClick: () => this.startCreate('file', '') },
        { label: t('sidebar.menu.newFolderRoot'), icon: FolderPlus, onClick: () => this.startCreate('folder', '') }
      ];
    } else if (context.kind === 'directory') {
      const entry = context.entry;
      items = [
        { label: t('sidebar.menu.newNoteHere'), icon: FilePlus, onClick: () => this.startCreate('file', entry.relativePath) },
        { label: t('sidebar.menu.newFolderHere'), icon: FolderPlus, onClick: () => this.startCreate('folder', entry.relativePath) },
        { kind: 'separator' },
        { label: t('common.rename'), icon: Pencil, onClick: () => this.startRename(entry) },
        { kind: 'separator' },
        { label: t('sidebar.menu.copyPathRelative'), icon: ClipboardCopy, onClick: () => void this.copyPath(entry, false) },
        { label: t('sidebar.menu.copyPathAbsolute'), icon: ClipboardCopy, onClick: () => void this.copyPath(entry, true) },
        { label: this.revealLabel(), icon: ExternalLink, onClick: () => void this.reveal(vault.id, entry.relativePath) },
        { kind: 'separator' },
        { label: t('common.delete'), icon: Trash, danger: true, onClick: () => this.requestDelete(entry) }
      ];
    } else {
      const entry = context.entry;
      items = [
        { label: t('common.open'), icon: FolderOpen, onClick: () => this.openFile(entry.relativePath) },
        { kind: 'separator' },
        { label: t('common.rename'), icon: Pencil, onClick: () => this.startRename(entry) },
        { label: t('common.duplicate'), icon: Copy, onClick: () => void this.duplicate(entry) },
        { label: t('common.moveTo'), icon: ArrowRightLeft, onClick: () => this.openMovePicker(entry) },
        { kind: 'separator' },
        { label: t('sidebar.menu.copyPathRelative'), icon: ClipboardCopy, onClick: () => void this.copyPath(entry, false) },
        { label: t('sidebar.menu.copyPathAbsolute'), icon: ClipboardCopy, onClick: () => void this.copyPath(entry, true) },
        { label: this.revealLabel(), icon: ExternalLink, onClick: () => void this.reveal(vault.id, entry.relativePath) },
        { label: t('sidebar.menu.export'), icon: Download, onClick: () => void this.exportFile(entry) },
        { kind: 'separator' },
        { label: t('common.delete'), icon: Trash, danger: true, onClick: () => this.requestDelete(entry) }
      ];
    }
    this.menu = { x, y, items };
  };

  openFilesMenu = (x: number, y: number): void => {
    const disabled = !this.writable;
    this.menu = {
      x,
      y,
      items: [
        { label: t('sidebar.action.newFile'), icon: FilePlus, disabled, onClick: () => this.startCreate('file') },
        { label: t('sidebar.action.newFolder'), icon: FolderPlus, disabled, onClick: () => this.startCreate('folder') },
        { label: t('sidebar.action.importMarkdown'), icon: FileInput, disabled, onClick: () => void this.importFiles() }
      ]
    };
  };

  openVaultsMenu = (x: number, y: number): void => {
    this.menu = {
      x,
      y,
      items: [
        { label: t('sidebar.action.addVault'), icon: Plus, onClick: () => void this.addVault() },
        { kind: 'separator' },
        {
          label: t('sidebar.menu.removeAllVaults'),
          icon: Trash,
          danger: true,
          disabled: vaultsStore.vaults.length === 0,
          onClick: () => this.requestRemoveAllVaults()
        }
      ]
    };
  };

  openVaultMenu = (vault: Vault, x: number, y: number): void => {
    const readonly = vault.mode === 'readonly';
    const createAtRoot = (mode: CreateMode) => async () => {
      await this.selectVault(vault.id);
      this.startCreate(mode, '');
    };
    this.menu = {
      x,
      y,
      items: [
        { label: t('sidebar.menu.newNoteRoot'), icon: FilePlus, disabled: readonly, onClick: () => void createAtRoot('file')() },
        { label: t('sidebar.menu.newFolderRoot'), icon: FolderPlus, disabled: readonly, onClick: () => void createAtRoot('folder')() },
        { kind: 'separator' },
        { label: t('sidebar.menu.renameVault'), icon: Pencil, onClick: () => this.renameVault(vault) },
        readonly
          ? { label: t('sidebar.menu.editMode'), icon: Eye, onClick: () => void this.switchMode(vault) }
          : { label: t('sidebar.menu.readOnlyMode'), icon: Lock, onClick: () => void this.switchMode(vault) },
        { kind: 'separator' },
        { label: this.revealLabel(), icon: ExternalLink, onClick: () => void this.reveal(vault.id, '') },
        { label: t('sidebar.menu.copyVaultPath'), icon: ClipboardCopy, onClick: () => void this.copyVaultPath(vault) },
        { kind: 'separator' },
        { label: t('sidebar.menu.removeVault'), icon: Trash, danger: true, onClick: () => this.requestRemoveVault(vault) }
      ]
    };
  };

  /** The command palette's file actions. */
  onPaletteAction = (action: unknown): void => {
    if (!this.vault) return;
    if (action === 'newFile') this.startCreate('file');
    else if (action === 'newFolder') this.startCreate('folder');
    else if (action === 'importFile') void this.importFiles();
  };
}

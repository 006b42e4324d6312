// What the sidebar does to the active vault's files: create, rename, move, duplicate, import,
// export, delete, copy a path and reveal. Each action awaits its native commands one after the
// other and reports a failure in the form the user expects (toast, top alert, inline field error
// or dialog error line).
import {
  fileCreate,
  fileDelete,
  fileDuplicate,
  fileImport,
  fileRead,
  fileRename,
  fileRevealInFinder,
  folderCreate,
  folderDelete
} from '$lib/bridge/api';
import { shellDialog } from '$lib/bridge/shell';
import type { FileEntry, Vault } from '$lib/bridge/types';
import { t } from '$lib/i18n';
import { activeFileStore, type Tab } from '$lib/stores/activeFile.svelte';
import { platform } from '$lib/stores/platform.svelte';
import { settingsStore } from '$lib/stores/settings.svelte';
import { toast } from '$lib/stores/toast.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { writeClipboard } from '$lib/utils/clipboard';
import { failureDetail } from '$lib/i18n/failures';
import { defaultExportFilename, runExportWithToast } from '$lib/documents/export';
import { isMarkdownFile } from '$lib/utils/fileType';
import { getFileName, getParentPath, joinPath } from '$lib/utils/path';
import { findInsertionTarget } from '$lib/utils/tree';
import type { LinkRefactoring } from './linkRefactoring.svelte';
import { createPath, movedPath, renamedPath } from './naming';
import type { CreateMode, SidebarContext } from './sidebarContext';
import { countBelow, findEntry } from './treeRules';

/** Whether `path` is `root` or lies below it. */
const within = (path: string, root: string) => path === root || path.startsWith(root + '/');

export class FileOperations {
  constructor(
    private readonly state: SidebarContext,
    private readonly links: LinkRefactoring
  ) {}

  // ---- creating -----------------------------------------------------------------------------

  startCreate = (mode: CreateMode, parent?: string): void => {
    if (!this.state.writable) return;
    const parentPath = parent ?? findInsertionTarget(this.state.selection);
    this.state.expand(parentPath);
    this.state.renamingPath = null;
    this.state.creatingAt = { mode, parentPath };
  };

  cancelCreate = (): void => {
    this.state.creatingAt = null;
  };

  submitCreate = async (text: string): Promise<void> => {
    const vault = this.state.writable;
    const creating = this.state.creatingAt;
    if (!vault || !creating) return;
    const path = createPath(creating.parentPath, text, creating.mode);
    try {
      if (creating.mode === 'file') {
        await fileCreate(vault.id, path);
        await this.state.rescan();
        await activeFileStore.openFile(vault.id, path);
        toast.success(t('sidebar.toast.fileCreated'), { details: getFileName(path) });
      } else {
        await folderCreate(vault.id, path);
        await this.state.rescan();
        toast.success(t('sidebar.toast.folderCreated'), { details: text });
      }
    } catch (failure) {
      this.state.fail('sidebar.error.create', failure, true);
    } finally {
      this.state.creatingAt = null;
    }
  };

  /**
   * Renames on disk and lets the open tabs follow at once, before any rescan or disk event, so
   * that a renamed note is never taken for a deleted one. Pending saves land first, under the old
   * path, so none of them recreates it.
   */
  private async renameOnDisk(vaultId: string, oldPath: string, newPath: string): Promise<void> {
    await activeFileStore.flushAll();
    await fileRename(vaultId, oldPath, newPath);
    activeFileStore.renamePath(vaultId, oldPath, newPath);
    const selected = this.state.selection;
    if (selected && within(selected.relativePath, oldPath)) {
      const relativePath = newPath + selected.relativePath.slice(oldPath.length);
      this.state.selection = { ...selected, relativePath, name: getFileName(relativePath) };
    }
  }

  // ---- renaming -----------------------------------------------------------------------------

  startRename = (entry: FileEntry): void => {
    if (!this.state.writable) return;
    this.state.creatingAt = null;
    this.state.renamingPath = entry.relativePath;
  };

  cancelRename = (): void => {
    this.state.renamingPath = null;
  };

  /** Errors of the rename itself are thrown back to the inline field, which stays open. */
  submitRename = async (text: string): Promise<void> => {
    const vault = this.state.writable;
    const path = this.state.renamingPath;
    const entry = path === null ? null : findEntry(this.state.tree, path);
    if (!vault || !entry || path === null || text === entry.name) {
      this.state.renamingPath = null;
      return;
    }
    const newPath = renamedPath(path, entry.isDirectory, text);
    if (newPath === path) {
      this.state.renamingPath = null;
      return;
    }
    if (entry.isDirectory) {
      await this.renameFolder(vault, entry, newPath);
      return;
    }
    const decision = await this.links.gate(vault.id, path, newPath, isMarkdownFile(entry.name));
    if (decision === 'cancel') {
      this.state.renamingPath = null;
      return;
    }
    await this.renameOnDisk(vault.id, path, newPath);
    this.state.renamingPath = null;
    await this.state.rescan();
    await this.links.followUp(vault.id, path, newPath, decision);
    toast.success(t('sidebar.toast.fileRenamed'), { details: getFileName(newPath) });
  };

  private async renameFolder(vault: Vault, entry: FileEntry, newPath: string): Promise<void> {
    const path = entry.relativePath;
    const run = async () => {
      await this.renameOnDisk(vault.id, path, newPath);
      this.state.renamingPath = null;
      await this.state.rescan();
      toast.success(t('sidebar.toast.folderRenamed'), { details: getFileName(newPath) });
    };
    const referrers = await this.links.folderReferrerCount(vault.id, path);
    if (referrers === 0) {
      await run();
      return;
    }
    this.state.renamingPath = null;
    this.state.confirm = {
      title: t('sidebar.confirm.renameFolderTitle', { name: entry.name }),
      message: t('sidebar.confirm.renameFolderMsg', { count: referrers }),
      confirmLabel: t('sidebar.confirm.renameFolderConfirm'),
      danger: false,
      action: async () => {
        await run();
        this.state.confirm = null;
      }
    };
  }

  // ---- moving -------------------------------------------------------------------------------

  /** A drop in the tree: `target` is a folder path, "" for the vault root. */
  moveByDrop = (source: string, target: string): Promise<void> => this.move(source, target, true);

  openMovePicker = (entry: FileEntry): void => {
    if (!this.state.writable || entry.isDirectory) return;
    const parent = getParentPath(entry.relativePath);
    this.state.movePicker = { path: entry.relativePath, excludePath: parent === '' ? null : parent };
  };

  closeMovePicker = (): void => {
    this.state.movePicker = null;
  };

  submitMovePicker = async (target: string): Promise<void> => {
    const picker = this.state.movePicker;
    if (!picker) return;
    this.state.movePicker = null;
    if (movedPath(picker.path, target) === picker.path) return;
    await this.move(picker.path, target, false);
  };

  private async move(source: string, target: string, byDrop: boolean): Promise<void> {
    const vault = this.state.writable;
    if (!vault) return;
    const newPath = movedPath(source, target);
    if (newPath === source) return;
    const decision = await this.links.gate(vault.id, source, newPath, isMarkdownFile(getFileName(source)));
    if (decision === 'cancel') return;
    try {
      await this.renameOnDisk(vault.id, source, newPath);
    } catch (failure) {
      this.state.fail('sidebar.error.move', failure, byDrop);
      return;
    }
    await this.state.rescan();
    if (byDrop) this.state.expand(target);
    await this.links.followUp(vault.id, source, newPath, decision);
    toast.success(t('sidebar.toast.moved'), {
      details: target === '' ? t('sidebar.toast.movedToRoot') : t('sidebar.toast.movedTo', { path: target })
    });
  }

  // ---- duplicating, importing, exporting ---------------------------------------------------

  duplicate = async (entry: FileEntry): Promise<void> => {
    const vault = this.state.writable;
    if (!vault || entry.isDirectory) return;
    try {
      const copy = await fileDuplicate(vault.id, entry.relativePath);
      await this.state.rescan();
      await activeFileStore.openFile(vault.id, copy);
      toast.success(t('sidebar.toast.fileDuplicated'), { details: getFileName(copy) });
    } catch (failure) {
      this.state.fail('sidebar.error.duplicate', failure, true);
    }
  };

  importFiles = async (): Promise<void> => {
    const vault = this.state.writable;
    if (!vault) return;
    this.state.topAlert = null;
    let picked: string | string[] | null;
    try {
      picked = await shellDialog.open({
        multiple: true,
        directory: false,
        filters: [{ name: 'Markdown', extensions: ['md', 'markdown'] }]
      });
    } catch (failure) {
      this.state.alert('sidebar.error.pickFiles', failure);
      return;
    }
    const sources = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
    if (sources.length === 0) return;
    const target = findInsertionTarget(this.state.selection);
    try {
      const imported = await fileImport(vault.id, sources, target);
      await this.state.rescan();
      this.state.expand(target);
      const first = imported[0];
      if (first !== undefined) {
        this.state.selection = findEntry(this.state.tree, first) ?? {
          name: getFileName(first),
          relativePath: first,
          isDirectory: false
        };
      }
      toast.success(t('sidebar.count.imported', { count: imported.length }));
    } catch (failure) {
      this.state.fail('sidebar.error.import', failure, true);
    }
  };

  exportFile = async (entry: FileEntry): Promise<void> => {
    const vault = this.state.vault;
    if (!vault) return;
    let content: string;
    try {
      content = await fileRead(vault.id, entry.relativePath);
    } catch (failure) {
      toast.error(t('sidebar.error.export'), { details: failureDetail(failure) });
      return;
    }
    await runExportWithToast(content, defaultExportFilename(entry.relativePath));
  };

  // ---- deleting -----------------------------------------------------------------------------

  requestDelete = (entry: FileEntry): void => {
    if (!this.state.writable) return;
    const run = () => (entry.isDirectory ? this.deleteFolder(entry) : this.deleteFile(entry));
    if (!settingsStore.current.files.confirmDelete) {
      void run().catch((failure) => toast.error(t('sidebar.error.delete'), { details: failureDetail(failure) }));
      return;
    }
    const action = async () => {
      try {
        await run();
      } catch (failure) {
        toast.error(t('sidebar.error.delete'), { details: failureDetail(failure) });
        throw failure;
      }
    };
    if (entry.isDirectory) {
      const parts = this.deletionParts(entry);
      this.state.confirm = {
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
      this.state.confirm = {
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
    const vault = this.state.writable;
    if (!vault) return;
    const path = entry.relativePath;
    const affected = (tab: Tab) => tab.vaultId === vault.id && within(tab.relativePath, path);
    await activeFileStore.saveTabsWhere((tab) => !affected(tab));
    await remove(vault.id, path);
    this.state.confirm = null;
    if (this.state.selection && within(this.state.selection.relativePath, path)) this.state.selection = null;
    await this.state.rescan();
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
    const vault = this.state.vault;
    if (!vault) return;
    const text = absolute ? joinPath(vault.path, entry.relativePath) : entry.relativePath;
    await this.copyText(text);
  };

  async copyText(text: string): Promise<void> {
    try {
      await writeClipboard(text);
      toast.success(t('sidebar.toast.pathCopied'), { details: text });
    } catch (failure) {
      this.state.fail('sidebar.error.copy', failure, true);
    }
  }

  reveal = async (vaultId: string, path: string): Promise<void> => {
    try {
      await fileRevealInFinder(vaultId, path);
    } catch (failure) {
      this.state.alert(platform.revealErrorKey(), failure);
    }
  };
}

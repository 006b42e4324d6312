// The sidebar's store: the state the components draw (tree, filter, selection, open fields, menu
// and dialogs) and the actions they forward gestures to. The actions live by concern in their
// own modules (file operations, vault actions, menus, link refactoring); this store composes
// them and keeps the scanning and selection they all share.
import { vaultScan } from '$lib/bridge/api';
import type { FileEntry, Vault } from '$lib/bridge/types';
import { t, type MessageKey } from '$lib/i18n';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { settingsStore } from '$lib/stores/settings.svelte';
import { toast } from '$lib/stores/toast.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { vaultScanHeld } from '$lib/stores/vaultWork';
import { failureDetail } from '$lib/i18n/failures';
import { pruneExpandedFolders } from '$lib/utils/tree';
import { FileOperations } from './fileOperations';
import { LinkRefactoring } from './linkRefactoring.svelte';
import { filesMenuItems, treeMenuItems, vaultMenuItems, vaultsMenuItems } from './menus';
import type {
  ConfirmState,
  CreateMode,
  CreatingAt,
  InputState,
  MenuState,
  MovePickerState,
  SidebarContext,
  TreeContext
} from './sidebarContext';
import { VaultActions } from './vaultActions';

export type { ConfirmState, CreateMode, CreatingAt, InputState, MenuState, MovePickerState, TreeContext } from './sidebarContext';
export type { LinkAnswer, LinkQuestion } from './linkRefactoring.svelte';

export class SidebarState implements SidebarContext {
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

  private readonly links = new LinkRefactoring();
  private readonly files = new FileOperations(this, this.links);
  private readonly vaults = new VaultActions(this, (text) => this.files.copyText(text));

  get vault(): Vault | null {
    return vaultsStore.activeVault;
  }

  get writable(): Vault | null {
    const vault = this.vault;
    return vault && vault.mode !== 'readonly' ? vault : null;
  }

  /** The question about the notes linking to a moving note, or null. */
  get linkQuestion() {
    return this.links.question;
  }

  alert(message: MessageKey, failure: unknown): void {
    this.topAlert = t('common.errorWithDetail', { message: t(message), error: failureDetail(failure) });
  }

  fail(message: MessageKey, failure: unknown, withAlert: boolean): void {
    if (withAlert) this.alert(message, failure);
    toast.error(t(message), { details: failureDetail(failure) });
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
    const held = vaultScanHeld();
    if (held) await held;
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
      this.scanError = failureDetail(failure);
      this.tree = null;
    }
  };

  private isExpanded(path: string): boolean {
    const vault = this.vault;
    return !!vault && (vaultsStore.vaultStates[vault.id]?.expandedFolders ?? []).includes(path);
  }

  expand(path: string): void {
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

  // ---- file operations, as the tree, the dialogs and the tests call them ---------------------

  startCreate = this.files.startCreate;
  cancelCreate = this.files.cancelCreate;
  submitCreate = this.files.submitCreate;
  startRename = this.files.startRename;
  cancelRename = this.files.cancelRename;
  submitRename = this.files.submitRename;
  moveByDrop = this.files.moveByDrop;
  openMovePicker = this.files.openMovePicker;
  closeMovePicker = this.files.closeMovePicker;
  submitMovePicker = this.files.submitMovePicker;
  duplicate = this.files.duplicate;
  importFiles = this.files.importFiles;
  exportFile = this.files.exportFile;
  requestDelete = this.files.requestDelete;
  copyPath = this.files.copyPath;
  reveal = this.files.reveal;

  deletionParts(entry: FileEntry): string {
    return this.files.deletionParts(entry);
  }

  // ---- vaults -------------------------------------------------------------------------------

  selectVault = this.vaults.selectVault;
  addVault = this.vaults.addVault;
  renameVault = this.vaults.renameVault;
  switchMode = this.vaults.switchMode;
  copyVaultPath = this.vaults.copyVaultPath;
  requestRemoveVault = this.vaults.requestRemoveVault;
  requestRemoveAllVaults = this.vaults.requestRemoveAllVaults;

  // ---- menus --------------------------------------------------------------------------------

  closeMenu = (): void => {
    this.menu = null;
  };

  openTreeMenu = (context: TreeContext, x: number, y: number): void => {
    const vault = this.writable;
    if (!vault) return;
    this.menu = { x, y, items: treeMenuItems(context, vault.id, this.files, this.openFile) };
  };

  openFilesMenu = (x: number, y: number): void => {
    this.menu = { x, y, items: filesMenuItems(!this.writable, this.files) };
  };

  openVaultsMenu = (x: number, y: number): void => {
    this.menu = { x, y, items: vaultsMenuItems(vaultsStore.vaults.length, this.vaults) };
  };

  openVaultMenu = (vault: Vault, x: number, y: number): void => {
    const createAtRoot = async (mode: CreateMode) => {
      await this.selectVault(vault.id);
      this.startCreate(mode, '');
    };
    this.menu = { x, y, items: vaultMenuItems(vault, this.vaults, { createAtRoot, reveal: this.reveal }) };
  };

  /** The command palette's file actions. */
  onPaletteAction = (action: unknown): void => {
    if (!this.vault) return;
    if (action === 'newFile') this.startCreate('file');
    else if (action === 'newFolder') this.startCreate('folder');
    else if (action === 'importFile') void this.importFiles();
  };
}

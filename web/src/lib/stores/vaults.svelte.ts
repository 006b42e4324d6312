// The interface's side of the vault registry: the only module that reads or writes config.json.
// Registry commands save on the native side; this store saves only its own view state.
import {
  configLoad,
  configSave,
  vaultAdd,
  vaultCloneGit,
  vaultCreate,
  vaultCreateSample,
  vaultPickDirectory,
  vaultRemove,
  vaultUpdate
} from '$lib/bridge/api';
import type { Config, LastOpenedFile, Settings, Vault, VaultMode, VaultState } from '$lib/bridge/types';
import { getBaseName } from '$lib/utils/path';
import { toggleExpanded } from '$lib/utils/tree';

export const VAULT_PALETTE = ['#A78BFA', '#60A5FA', '#34D399', '#FBBF24', '#F472B6', '#22D3EE'] as const;

export function pickNextColor(currentVaultsCount: number): string {
  if (!Number.isFinite(currentVaultsCount) || currentVaultsCount < 0) return VAULT_PALETTE[0];
  return VAULT_PALETTE[Math.floor(currentVaultsCount) % VAULT_PALETTE.length];
}

/**
 * The open documents as this store needs them. The documents store hands itself over when it
 * loads (it reads this store, so this store does not import it back).
 */
export interface OpenDocuments {
  /** The vault of the active document, or null. */
  activeVaultId(): string | null;
  /** Saves the pending edits of the vault's documents: the first failure, or undefined. */
  saveVault(vaultId: string): Promise<unknown>;
  /** Closes the vault's documents once the vault is gone, asking nothing. */
  closeVault(vaultId: string): Promise<boolean>;
  /** Closes every document, saving or asking first. */
  closeAll(): Promise<boolean>;
}

const noDocuments: OpenDocuments = {
  activeVaultId: () => null,
  saveVault: async () => undefined,
  closeVault: async () => true,
  closeAll: async () => true
};

export interface VaultPatch {
  name?: string;
  mode?: VaultMode;
}

const sameList = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((value, index) => value === b[index]);

export class VaultsStore {
  vaults = $state.raw<Vault[]>([]);
  activeVaultId = $state<string | null>(null);
  lastOpenedFile = $state.raw<LastOpenedFile | null>(null);
  settings = $state.raw<Settings>({ autoSaveDelayMs: 1500, theme: 'system' });
  vaultStates = $state.raw<Record<string, VaultState>>({});

  activeVault = $derived(this.vaults.find((vault) => vault.id === this.activeVaultId) ?? null);
  isActiveVaultReadonly = $derived(this.activeVault?.mode === 'readonly');

  private documents: OpenDocuments = noDocuments;

  useDocuments = (documents: OpenDocuments): void => {
    this.documents = documents;
  };

  load = async (): Promise<void> => {
    this.apply(await configLoad());
  };

  /** Takes the registry as config_load answers it (also from the state the entry page carries). */
  apply = (config: Config): void => {
    // What is shown already (from the entry page) stays the same object when the answer agrees.
    const differs = (shown: unknown, next: unknown) => JSON.stringify(shown) !== JSON.stringify(next);
    if (differs(this.vaults, config.vaults ?? [])) this.vaults = config.vaults ?? [];
    if (differs(this.lastOpenedFile, config.lastOpenedFile ?? null)) this.lastOpenedFile = config.lastOpenedFile ?? null;
    if (differs(this.settings, config.settings)) this.settings = config.settings;
    if (differs(this.vaultStates, config.vaultStates ?? {})) this.vaultStates = config.vaultStates ?? {};
  };

  isVaultReadonly = (vaultId: string): boolean =>
    this.vaults.find((vault) => vault.id === vaultId)?.mode === 'readonly';

  addVault = async (name: string, path: string, mode: VaultMode, color: string): Promise<Vault> => {
    const vault = await vaultAdd(name, path, mode, color);
    this.vaults = [...this.vaults, vault];
    return vault;
  };

  addVaultFromPicker = async (): Promise<Vault | null> => {
    const path = await vaultPickDirectory();
    if (typeof path !== 'string') return null;
    const vault = await this.addVault(getBaseName(path), path, 'edit', pickNextColor(this.vaults.length));
    await this.selectVault(vault.id);
    return vault;
  };

  createVault = (parentDir: string, name: string): Promise<Vault> =>
    this.addSelected(vaultCreate(parentDir, name, 'edit', pickNextColor(this.vaults.length)));

  createSampleVault = (parentDir: string, name: string): Promise<Vault> =>
    this.addSelected(vaultCreateSample(parentDir, name, 'edit', pickNextColor(this.vaults.length)));

  cloneGitVault = (parentDir: string, repoUrl: string): Promise<Vault> =>
    this.addSelected(vaultCloneGit(parentDir, repoUrl, 'edit', pickNextColor(this.vaults.length)));

  private async addSelected(request: Promise<Vault>): Promise<Vault> {
    const vault = await request;
    this.vaults = [...this.vaults, vault];
    await this.selectVault(vault.id);
    return vault;
  }

  /**
   * Saves the pending edits of the vault's open notes before the vault is unregistered (a save
   * can no longer reach it afterwards); a failed save stops the removal with its error.
   */
  removeVault = async (id: string): Promise<void> => {
    const failure = await this.documents.saveVault(id);
    if (failure !== undefined) throw failure;
    await vaultRemove(id);
    this.forget(id);
    await this.documents.closeVault(id);
  };

  removeAllVaults = async (): Promise<void> => {
    for (const vault of [...this.vaults]) await this.removeVault(vault.id);
  };

  private forget(id: string): void {
    this.vaults = this.vaults.filter((vault) => vault.id !== id);
    if (this.activeVaultId === id) this.activeVaultId = null;
    if (Object.hasOwn(this.vaultStates, id)) {
      const { [id]: _dropped, ...rest } = this.vaultStates;
      this.vaultStates = rest;
    }
  }

  /**
   * A vault turning read-only first saves its notes' pending edits: once it is read-only no save
   * reaches it, so an edit still waiting would stay unsaved for good. A failed save stops the
   * change with its error.
   */
  updateVault = async (id: string, patch: VaultPatch): Promise<Vault> => {
    if (patch.mode === 'readonly' && !this.isVaultReadonly(id)) {
      const failure = await this.documents.saveVault(id);
      if (failure !== undefined) throw failure;
    }
    const vault = await vaultUpdate(id, patch.name, patch.mode);
    if (this.vaults.some((item) => item.id === id)) {
      this.vaults = this.vaults.map((item) => (item.id === id ? vault : item));
    }
    return vault;
  };

  /**
   * Makes a vault active. Leaving the vault of the open document closes the documents, after
   * their pending edits are saved (a tab whose save fails stays open with its error).
   */
  selectVault = async (id: string): Promise<void> => {
    if (this.activeVaultId === id) return;
    this.activeVaultId = id;
    const openIn = this.documents.activeVaultId();
    if (openIn !== null && openIn !== id) await this.documents.closeAll();
  };

  expandedFoldersFor = (vaultId: string): Set<string> => new Set(this.vaultStates[vaultId]?.expandedFolders ?? []);

  toggleFolderExpansion = (vaultId: string, relativePath: string): void => {
    const list = this.vaultStates[vaultId]?.expandedFolders ?? [];
    this.setEntry(vaultId, toggleExpanded(list, relativePath));
    void this.save();
  };

  setExpandedFolders = (vaultId: string, paths: string[]): void => {
    if (sameList(this.vaultStates[vaultId]?.expandedFolders ?? [], paths)) return;
    this.setEntry(vaultId, [...paths]);
    void this.save();
  };

  private setEntry(vaultId: string, expandedFolders: string[]): void {
    this.vaultStates = { ...this.vaultStates, [vaultId]: { expandedFolders } };
  }

  moveVault = (id: string, toIndex: number): void => {
    const from = this.vaults.findIndex((vault) => vault.id === id);
    if (from === -1) return;
    const to = Math.min(Math.max(0, Math.trunc(toIndex) || 0), this.vaults.length - 1);
    if (to === from) return;
    const next = [...this.vaults];
    const [moved] = next.splice(from, 1);
    next.splice(to, 0, moved);
    this.vaults = next;
    void this.save();
  };

  setLastOpenedFile = (lastOpenedFile: LastOpenedFile | null): Promise<void> => {
    this.lastOpenedFile = lastOpenedFile;
    return this.save();
  };

  private async save(): Promise<void> {
    try {
      await configSave({
        version: 1,
        vaults: this.vaults,
        lastOpenedFile: this.lastOpenedFile,
        settings: this.settings,
        vaultStates: this.vaultStates
      });
    } catch (error) {
      console.warn('[vaultsStore] Failed to persist config', error);
    }
  }
}

export const vaultsStore = new VaultsStore();

// What the sidebar does to the registered vaults: select, add, rename, switch between editing and
// read-only, and remove one or all of them (each removal asked first).
import type { Vault } from '$lib/bridge/types';
import { t } from '$lib/i18n';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { toast } from '$lib/stores/toast.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { failureDetail } from '$lib/i18n/failures';
import type { SidebarContext } from './sidebarContext';

export class VaultActions {
  constructor(
    private readonly state: SidebarContext,
    private readonly copyText: (text: string) => Promise<void>
  ) {}

  selectVault = async (id: string): Promise<void> => {
    this.state.selection = null;
    await vaultsStore.selectVault(id);
  };

  addVault = async (): Promise<void> => {
    this.state.topAlert = null;
    try {
      const vault = await vaultsStore.addVaultFromPicker();
      if (vault) toast.success(t('sidebar.toast.vaultAdded'), { details: vault.name });
    } catch (failure) {
      this.state.fail('sidebar.error.addVault', failure, true);
    }
  };

  renameVault = (vault: Vault): void => {
    this.state.input = {
      title: t('sidebar.dialog.renameVaultTitle', { name: vault.name }),
      placeholder: vault.name,
      defaultValue: vault.name,
      action: async (text) => {
        this.state.input = null;
        if (text === vault.name) return;
        try {
          const updated = await vaultsStore.updateVault(vault.id, { name: text });
          toast.success(t('sidebar.toast.vaultRenamed'), { details: updated.name });
        } catch (failure) {
          toast.error(t('sidebar.error.rename'), { details: failureDetail(failure) });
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
      this.state.fail('sidebar.error.modeChange', failure, true);
    }
  };

  copyVaultPath = (vault: Vault): Promise<void> => this.copyText(vault.path);

  requestRemoveVault = (vault: Vault): void => {
    this.state.confirm = {
      title: t('sidebar.confirm.removeVaultTitle', { name: vault.name }),
      message: t('sidebar.confirm.removeVaultMsg', { app: 'Quivet' }),
      danger: true,
      action: async () => {
        const wasActive = vaultsStore.activeVaultId === vault.id;
        const openHere = activeFileStore.activeFile?.vaultId === vault.id;
        try {
          await vaultsStore.removeVault(vault.id);
        } catch (failure) {
          toast.error(t('sidebar.error.removeVault'), { details: failureDetail(failure) });
          throw failure;
        }
        this.state.confirm = null;
        if (wasActive && openHere) await vaultsStore.setLastOpenedFile(null);
        toast.info(t('sidebar.toast.vaultRemoved'), { details: vault.name });
      }
    };
  };

  requestRemoveAllVaults = (): void => {
    if (vaultsStore.vaults.length === 0) return;
    this.state.confirm = {
      title: t('sidebar.confirm.removeAllVaultsTitle'),
      message: t('sidebar.confirm.removeAllVaultsMsg', { count: vaultsStore.vaults.length, app: 'Quivet' }),
      danger: true,
      action: async () => {
        const hadDocument = activeFileStore.activeFile !== null;
        try {
          await vaultsStore.removeAllVaults();
        } catch (failure) {
          toast.error(t('sidebar.error.removeAllVaults'), { details: failureDetail(failure) });
          throw failure;
        }
        this.state.confirm = null;
        if (hadDocument) await vaultsStore.setLastOpenedFile(null);
        this.state.selection = null;
        toast.info(t('sidebar.toast.allVaultsRemoved'));
      }
    };
  };
}

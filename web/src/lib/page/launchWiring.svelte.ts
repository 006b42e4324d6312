// What the launch screen's actions do: open or create a vault, reopen a recent file or vault,
// and the settings card.
import type { LastOpenedFile } from '$lib/bridge/types';
import { openRecentFile, openVaultFromLaunch, pickParentFolder } from '$lib/page/workspace';
import { openSettings } from '$lib/settings/sections';
import { vaultsStore } from '$lib/stores/vaults.svelte';

export interface LaunchActions {
  onOpenVault: () => void;
  onCreateVault: () => void;
  onOpenSettings?: () => void;
  onOpenRecentVault: (id: string) => void;
  onOpenRecentFile: (entry: LastOpenedFile) => void;
}

/** The new-vault flow: the parent folder is picked first, then the name is asked. */
export class LaunchFlow {
  pendingAction = $state<'create' | null>(null);
  pendingParentDir = $state<string | null>(null);

  get namePromptOpen(): boolean {
    return this.pendingAction === 'create' && this.pendingParentDir !== null;
  }

  startCreateVault = async (): Promise<void> => {
    const parent = await pickParentFolder();
    if (parent === null) return;
    this.pendingParentDir = parent;
    this.pendingAction = 'create';
  };

  submitCreateVault = async (name: string): Promise<void> => {
    if (this.pendingParentDir === null) return;
    await vaultsStore.createVault(this.pendingParentDir, name);
    this.cancel();
  };

  cancel = (): void => {
    this.pendingAction = null;
    this.pendingParentDir = null;
  };

  /** The screen's callbacks; an action without a page behind it is left out and drawn disabled. */
  actions = (): LaunchActions => ({
    onOpenVault: () => void openVaultFromLaunch(),
    onCreateVault: () => void this.startCreateVault(),
    onOpenSettings: () => openSettings(),
    onOpenRecentVault: (id) => void vaultsStore.selectVault(id),
    onOpenRecentFile: openRecentFile
  });
}

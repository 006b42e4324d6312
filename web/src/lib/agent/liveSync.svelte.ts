// Keeps the native side's copy of the editor state current while agent access is on. Called
// once while the main page's component is set up; the effect lives as long as the page.
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { settingsStore } from '$lib/stores/settings.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { buildSnapshot, pushSnapshot } from './snapshot';

export function syncLiveSnapshot(): void {
  $effect(() => {
    // Read first and alone: while access is off nothing else is read, so typing, tab changes
    // and selections do not wake this effect.
    if (settingsStore.current.mcp.enabled !== true) return;
    pushSnapshot(buildSnapshot(activeFileStore, { activeVaultId: vaultsStore.activeVaultId }));
  });
}

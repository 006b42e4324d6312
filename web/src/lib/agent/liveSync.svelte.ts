// Keeps the native side's copy of the editor state current while agent access is on. Called
// once while the main page's component is set up; the effect lives as long as the page.
import { untrack } from 'svelte';
import { mcpLaunchError } from '$lib/bridge/api';
import { t } from '$lib/i18n';
import { failureDetail } from '$lib/i18n/failures';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { settingsStore } from '$lib/stores/settings.svelte';
import { toast } from '$lib/stores/toast.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { buildSnapshot, pushSnapshot } from './snapshot';

export function syncLiveSnapshot(): void {
  $effect(() => {
    // Read first and alone: while access is off nothing else is read, so typing, tab changes
    // and selections do not wake this effect.
    if (settingsStore.current.mcp.enabled !== true) return;
    pushSnapshot(buildSnapshot(activeFileStore, { activeVaultId: vaultsStore.activeVaultId }));
  });

  // Agent access left on starts the server at launch; agents cannot reach it when that start
  // failed, so the user hears of it once.
  let asked = false;
  $effect(() => {
    if (settingsStore.current.mcp.enabled !== true || asked) return;
    asked = true;
    untrack(() => void reportLaunchFailure());
  });
}

async function reportLaunchFailure(): Promise<void> {
  let failure: string | null;
  try {
    failure = await mcpLaunchError();
  } catch {
    return;
  }
  // Kept on screen: it explains why agents fail until the user acts on it.
  if (failure) toast.error(t('settings.mcp.launchFailed'), { details: failureDetail(failure), duration: 0 });
}

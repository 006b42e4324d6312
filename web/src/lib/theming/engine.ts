// Plugs the theme engine into the settings store and runs its start-up after the settings load.
import { settingsStore } from '$lib/stores/settings.svelte';
import { registerColorProperties, themeManager } from './manager.svelte';
import { loadUserThemes, themeRegistry } from './registry.svelte';

settingsStore.useThemes({
  familyOf: (id) => (themeRegistry.has(id) ? themeRegistry.meta(id).family : null),
  init: themeManager.init,
  setPreference: themeManager.setPreference
});

/**
 * After the settings load: the typed colour properties, the user's theme files, then the slots
 * checked against them and the theme applied again, so a slot naming a user theme takes effect.
 */
export async function startThemes(): Promise<void> {
  registerColorProperties();
  await loadUserThemes();
  settingsStore.checkThemeSlots();
  themeManager.reapply();
}

/** Reloads the user's theme files and repaints (after a write or delete). */
export async function reloadUserThemes(): Promise<void> {
  await loadUserThemes();
  themeManager.reapply();
}

/** The status bar's theme button and the toggle command: the next mode, stored. */
export function cycleThemeMode(): void {
  settingsStore.setTheme(themeManager.cycleMode());
}

// What the theme views do: store a choice through the settings, and create, rename and delete
// theme files. A rejected write or delete ends the action quietly; the views keep the registry
// as it was.
import { deleteUserTheme, revealThemesFolder, writeUserTheme } from '$lib/bridge/api';
import type { FollowMode } from '$lib/bridge/types';
import { settingsStore } from '$lib/stores/settings.svelte';
import { familyDefault } from './builtins';
import { makeCopy, themeJson } from './copies';
import type { ThemeFamily, ThemeFile } from './format';
import { reloadUserThemes } from './engine';
import { themeManager } from './manager.svelte';
import { themeRegistry } from './registry.svelte';

function preference() {
  const { themeMode, lightTheme, darkTheme } = settingsStore.current.appearance;
  return { mode: themeMode, lightTheme, darkTheme };
}

/** The family shown now: the mode's, or the system's in system mode. */
export function activeFamily(): ThemeFamily {
  const mode = settingsStore.current.appearance.themeMode;
  if (mode === 'always-light') return 'light';
  if (mode === 'always-dark') return 'dark';
  return themeManager.osPrefersDark ? 'dark' : 'light';
}

/** The slot's theme when it is registered and of the slot's family, else the family default. */
export function selectedIn(family: ThemeFamily): string {
  const { lightTheme, darkTheme } = settingsStore.current.appearance;
  const id = family === 'light' ? lightTheme : darkTheme;
  return themeRegistry.has(id) ? id : familyDefault(family);
}

export function setMode(mode: FollowMode): void {
  settingsStore.setTheme({ ...preference(), mode });
}

export function storeInSlot(id: string, family: ThemeFamily): void {
  const next = preference();
  if (family === 'light') next.lightTheme = id;
  else next.darkTheme = id;
  settingsStore.setTheme(next);
}

/** Stores a theme in the slot of its own family. */
export function chooseTheme(id: string): void {
  if (!themeRegistry.has(id)) return;
  storeInSlot(id, themeRegistry.meta(id).family);
}

/** Writes a copy of a theme file and reloads; the copy's file, or null when the write failed. */
export async function duplicateTheme(source: ThemeFile): Promise<ThemeFile | null> {
  const copy = makeCopy(source, themeRegistry.has);
  try {
    await writeUserTheme(copy.id, themeJson(copy));
  } catch {
    return null;
  }
  await reloadUserThemes();
  return copy;
}

export async function renameTheme(id: string, text: string): Promise<void> {
  const name = text.trim();
  if (!themeRegistry.has(id)) return;
  const theme = themeRegistry.tokens(id);
  if (name === '' || name === theme.name) return;
  try {
    await writeUserTheme(id, themeJson({ ...theme, name }));
  } catch {
    return;
  }
  await reloadUserThemes();
}

export async function removeTheme(id: string): Promise<boolean> {
  try {
    await deleteUserTheme(id);
  } catch {
    return false;
  }
  await reloadUserThemes();
  return true;
}

export async function revealFolder(): Promise<void> {
  try {
    await revealThemesFolder();
  } catch {
    // Nothing to show: the folder simply does not open.
  }
}

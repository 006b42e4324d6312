// What the theme views do: store a choice through the settings, and create, rename and delete
// theme files. Every write goes through saveThemeFile, which refuses what the loader would
// refuse, so no view can write a theme that then vanishes. A write or delete the native side
// rejects is told to the user; the views keep the registry as it was.
import { deleteUserTheme, revealThemesFolder, writeUserTheme } from '$lib/bridge/api';
import type { FollowMode } from '$lib/bridge/types';
import { settingsStore } from '$lib/stores/settings.svelte';
import { familyDefault } from './builtins';
import { makeCopy } from './copies';
import { readThemeFileText, themeJson, type ThemeFamily, type ThemeFile } from './format';
import { describeThemeProblems } from './problems';
import { toast } from '$lib/stores/toast.svelte';
import { t } from '$lib/i18n';
import { failureDetail } from '$lib/i18n/failures';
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

/** What a write came to: written, refused by the theme file rule (with the loader's problems), or failed. */
export type SaveOutcome = { saved: true } | { saved: false; problems: string[] };

/** The loader's problems with the file this theme would be written as; empty when it would load. */
export function themeFileProblems(theme: ThemeFile): string[] {
  const result = readThemeFileText(theme.id, themeJson(theme));
  return result.ok ? [] : result.errors;
}

/** The notice of a failed write still on screen: a colour dragged on a full disk fails at every step. */
let writeFailureNotice: number | null = null;

function tellWriteFailure(failure: unknown): void {
  if (writeFailureNotice !== null && toast.toasts.some((shown) => shown.id === writeFailureNotice)) return;
  writeFailureNotice = toast.error(t('themes.saveFailed'), { details: failureDetail(failure) });
}

/**
 * Writes a theme file when the loader would take it; a file it would refuse is never written.
 * A write the native side fails is told to the user: the theme on disk stays as it was.
 */
export async function saveThemeFile(theme: ThemeFile): Promise<SaveOutcome> {
  const text = themeJson(theme);
  const checked = readThemeFileText(theme.id, text);
  if (!checked.ok) return { saved: false, problems: checked.errors };
  try {
    await writeUserTheme(theme.id, text);
  } catch (failure) {
    tellWriteFailure(failure);
    return { saved: false, problems: [] };
  }
  return { saved: true };
}

/** A copy the rule refuses (a source near the size limit) is told: the user pressed a button. */
function tellRefusedCopy(problems: string[]): void {
  if (problems.length > 0) toast.warning(t('themes.copyRefused'), { details: describeThemeProblems(problems) });
}

/** Writes a copy of a theme file and reloads; the copy's file, or null when it was not written. */
export async function duplicateTheme(source: ThemeFile): Promise<ThemeFile | null> {
  const copy = makeCopy(source, themeRegistry.has);
  const outcome = await saveThemeFile(copy);
  if (!outcome.saved) {
    tellRefusedCopy(outcome.problems);
    return null;
  }
  await reloadUserThemes();
  return copy;
}

/** The loader's problems with a theme renamed to `text` (trimmed); empty when the name may be stored. */
export function renameProblems(id: string, text: string): string[] {
  const name = text.trim();
  if (!themeRegistry.has(id) || name === '') return [];
  return themeFileProblems({ ...themeRegistry.tokens(id), name });
}

/**
 * Stores a theme's new name. An empty text or the same name changes nothing; a name the file
 * rule refuses is not written and its problems are returned, for the field to show.
 */
export async function renameTheme(id: string, text: string): Promise<string[]> {
  const name = text.trim();
  if (!themeRegistry.has(id)) return [];
  const theme = themeRegistry.tokens(id);
  if (name === '' || name === theme.name) return [];
  const outcome = await saveThemeFile({ ...theme, name });
  if (!outcome.saved) return outcome.problems;
  await reloadUserThemes();
  return [];
}

/** Deletes a theme file; a delete the native side fails is told, and the file stays listed. */
export async function deleteThemeFile(id: string): Promise<boolean> {
  try {
    await deleteUserTheme(id);
  } catch (failure) {
    toast.error(t('themes.deleteFailed'), { details: failureDetail(failure) });
    return false;
  }
  return true;
}

export async function removeTheme(id: string): Promise<boolean> {
  if (!(await deleteThemeFile(id))) return false;
  await reloadUserThemes();
  return true;
}

/** Opens the themes folder on the desktop; a desktop that cannot is told, in the user's words. */
export async function revealFolder(): Promise<void> {
  try {
    await revealThemesFolder();
  } catch (failure) {
    toast.error(t('settings.advanced.openFolderError'), { details: failureDetail(failure) });
  }
}

// The themes the interface can show: the built-ins, always there, and the user's theme files,
// which replace a built-in of the same id. The loader is the only writer of the user set.
import { listUserThemes, type UserThemeFile } from '$lib/bridge/api';
import { t } from '$lib/i18n';
import { BUILTIN_THEMES, THEMES, type ThemeMeta } from './builtins';
import { readThemeFileText, TOO_LARGE_PROBLEM, type ThemeFamily, type ThemeFile } from './format';
import { TOO_LARGE, tellRefusedThemes } from './refusals';

export interface RejectedTheme {
  id: string;
  errors: string[];
}

export interface LoadResult {
  loaded: number;
  rejected: RejectedTheme[];
}

class ThemeRegistry {
  /** Replaced as a whole, so readers re-run on every load. */
  user = $state<Map<string, ThemeFile>>(new Map());

  registerUser = (theme: ThemeFile): void => {
    const next = new Map(this.user);
    next.set(theme.id, theme);
    this.user = next;
  };

  setUserThemes = (themes: readonly ThemeFile[]): void => {
    // The same listing again (the bridge's after the entry page's) leaves the set as it is.
    const same =
      themes.length === this.user.size &&
      themes.every((theme) => JSON.stringify(this.user.get(theme.id)) === JSON.stringify(theme));
    if (!same) this.user = new Map(themes.map((theme) => [theme.id, theme]));
  };

  has = (id: string): boolean => this.user.has(id) || Object.hasOwn(BUILTIN_THEMES, id);

  isThemeId = (value: unknown): value is string => typeof value === 'string' && this.has(value);

  tokens = (id: string): ThemeFile => {
    const theme = this.user.get(id) ?? (Object.hasOwn(BUILTIN_THEMES, id) ? BUILTIN_THEMES[id] : undefined);
    if (!theme) throw new Error(`[theming] no token data for theme id: ${id}`);
    return theme;
  };

  meta = (id: string): ThemeMeta => {
    const user = this.user.get(id);
    if (user) {
      return {
        id,
        name: user.name,
        family: user.appearance,
        descriptionKey: 'themes.user.description',
        accentKey: 'themes.user.accent',
        ...(user.fonts ? { fonts: user.fonts } : {})
      };
    }
    const builtin = THEMES.find((entry) => entry.id === id);
    if (!builtin) throw new Error(`[theming] unknown theme id: ${id}`);
    const fonts = BUILTIN_THEMES[id].fonts;
    return fonts ? { ...builtin, fonts } : builtin;
  };

  list = (): ThemeMeta[] => [
    ...THEMES.map((entry) => this.meta(entry.id)),
    ...[...this.user.keys()].filter((id) => !Object.hasOwn(BUILTIN_THEMES, id)).map((id) => this.meta(id))
  ];

  byFamily = (family: ThemeFamily): ThemeMeta[] => this.list().filter((entry) => entry.family === family);
}

export const themeRegistry = new ThemeRegistry();

export const getThemeTokens = (id: string) => themeRegistry.tokens(id);
export const getThemeMeta = (id: string) => themeRegistry.meta(id);
export const getThemesByFamily = (family: ThemeFamily) => themeRegistry.byFamily(family);
export const themeDescription = (id: string) => t(themeRegistry.meta(id).descriptionKey);
export const themeAccent = (id: string) => t(themeRegistry.meta(id).accentKey);

/** Reads the themes folder and registers every file that passes the theme file rule. */
export async function loadUserThemes(): Promise<LoadResult> {
  let files;
  try {
    files = await listUserThemes();
  } catch {
    return { loaded: 0, rejected: [] };
  }
  return registerUserThemeFiles(files);
}

/**
 * Registers the valid files of a listing: the bridge's, or the entry page's, which holds only
 * the slots' themes and so tells nothing of refused files (`tell` false): the whole listing does.
 */
export function registerUserThemeFiles(files: unknown, { tell = true }: { tell?: boolean } = {}): LoadResult {
  if (!Array.isArray(files)) return { loaded: 0, rejected: [] };
  const valid: ThemeFile[] = [];
  const rejected: RejectedTheme[] = [];
  for (const { id, json, refused } of files as UserThemeFile[]) {
    if (refused) {
      rejected.push({ id, errors: [refused === TOO_LARGE ? TOO_LARGE_PROBLEM : refused] });
      continue;
    }
    const result = readThemeFileText(id, json);
    if (result.ok) valid.push(result.theme);
    else rejected.push({ id, errors: result.errors });
  }
  themeRegistry.setUserThemes(valid);
  if (!tell) return { loaded: valid.length, rejected };
  if (rejected.length > 0) console.warn('[theming] rejected user themes:', rejected);
  tellRefusedThemes(rejected);
  return { loaded: valid.length, rejected };
}

// The built-in themes and their catalogue entries, available before the first paint.
import type { MessageKey } from '$lib/i18n';
import { BUILTIN_THEME_FILES } from './builtinData';
import type { ThemeFamily, ThemeFile, ThemeFonts } from './format';

export const DEFAULT_LIGHT_THEME = 'vardeck-light';
export const DEFAULT_DARK_THEME = 'vardeck-dark';

export interface ThemeMeta {
  id: string;
  name: string;
  family: ThemeFamily;
  descriptionKey: MessageKey;
  accentKey: MessageKey;
  fonts?: ThemeFonts;
}

export const BUILTIN_THEMES: Readonly<Record<string, ThemeFile>> = Object.freeze(
  Object.fromEntries(BUILTIN_THEME_FILES.map((theme) => [theme.id, theme]))
);

export const THEMES: readonly ThemeMeta[] = BUILTIN_THEME_FILES.map((theme) => ({
  id: theme.id,
  name: theme.name,
  family: theme.appearance,
  descriptionKey: `themes.${theme.id}.description` as MessageKey,
  accentKey: `themes.${theme.id}.accent` as MessageKey
}));

export const isBuiltinId = (id: string): boolean => Object.hasOwn(BUILTIN_THEMES, id);

export const familyDefault = (family: ThemeFamily): string =>
  family === 'light' ? DEFAULT_LIGHT_THEME : DEFAULT_DARK_THEME;

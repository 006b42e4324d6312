// Which fonts the editor and code use: a pinned setting wins, "auto" follows the theme's font,
// else the defaults.
import type { ThemeMeta } from './builtins';

export const AUTO_FONT = 'auto';
export const DEFAULT_EDITOR_FONT_FAMILY = 'Geist';
export const DEFAULT_MONO_FONT_ID = 'geist-mono';

export const MONO_FONT_STACKS: Readonly<Record<string, string>> = {
  'geist-mono': "'Geist Mono Variable', 'SF Mono', 'Monaco', 'Cascadia Code', monospace",
  'jetbrains-mono': "'JetBrains Mono', 'SF Mono', 'Monaco', 'Cascadia Code', monospace",
  'fira-code': "'Fira Code', 'SF Mono', 'Monaco', 'Cascadia Code', monospace"
};

type FontsOf = Pick<ThemeMeta, 'fonts'> | null | undefined;

export function resolveEditorFontFamily(userValue: string, themeMeta: FontsOf, fallback = DEFAULT_EDITOR_FONT_FAMILY): string {
  if (userValue !== AUTO_FONT) return userValue;
  return themeMeta?.fonts?.editor ?? fallback;
}

export function resolveMonoFontId(userValue: string, themeMeta: FontsOf, fallback = DEFAULT_MONO_FONT_ID): string {
  if (userValue !== AUTO_FONT) return userValue;
  return themeMeta?.fonts?.mono ?? fallback;
}

/** An id outside the table is drawn with the default mono stack. */
export const monoFontStack = (id: string): string =>
  Object.hasOwn(MONO_FONT_STACKS, id) ? MONO_FONT_STACKS[id] : MONO_FONT_STACKS[DEFAULT_MONO_FONT_ID];

export function editorFontStack(family: string): string {
  return `"${family}", system-ui, -apple-system, "Segoe UI", sans-serif`;
}

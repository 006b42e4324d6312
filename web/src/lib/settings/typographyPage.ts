// What the Typography page knows: the monospace choices, the number fields with their ranges,
// and the editor font list built from the installed families.
import type { AppearanceSettings } from '$lib/bridge/types';
import type { MessageKey } from '$lib/i18n';
import { MONO_FAMILY_BY_ID } from '$lib/theming/appearance';

export interface MonoFont {
  id: string;
  label: string;
  stack: string;
}

export const MONO_FONTS: readonly MonoFont[] = [
  { id: 'geist-mono', label: 'Geist Mono', stack: MONO_FAMILY_BY_ID['geist-mono'] },
  { id: 'jetbrains-mono', label: 'JetBrains Mono', stack: MONO_FAMILY_BY_ID['jetbrains-mono'] },
  { id: 'fira-code', label: 'Fira Code', stack: MONO_FAMILY_BY_ID['fira-code'] }
];

/** The stack the preview is drawn in: the stored choice, else Geist Mono ("auto" included). */
export function monoPreviewStack(stored: string): string {
  return (MONO_FONTS.find((font) => font.id === stored) ?? MONO_FONTS[0]).stack;
}

export type NumberKey =
  | 'editorBodyFontSize'
  | 'editorBodyLineHeight'
  | 'editorContentWidth'
  | 'editorH1FontSize'
  | 'editorH2FontSize'
  | 'editorH3FontSize'
  | 'editorHeadingLineHeight'
  | 'editorBlockSpacing'
  | 'editorHeadingTopSpace'
  | 'editorNestedIndent';

export interface NumberField {
  key: NumberKey;
  labelKey: MessageKey;
  descKey: MessageKey;
  min: number;
  max: number;
  step: number;
  /** Line heights keep their fraction; every other field is a whole number in settings.json. */
  decimals: 0 | 2;
}

const field = (key: NumberKey, name: string, min: number, max: number, step: number, decimals: 0 | 2 = 0): NumberField => ({
  key,
  labelKey: `settings.appearance.${name}Label` as MessageKey,
  descKey: `settings.appearance.${name}Desc` as MessageKey,
  min,
  max,
  step,
  decimals
});

export const READING_FIELDS: readonly NumberField[] = [
  field('editorBodyFontSize', 'bodySize', 12, 22, 1),
  field('editorBodyLineHeight', 'bodyLeading', 1, 2, 0.05, 2),
  field('editorContentWidth', 'contentWidth', 30, 100, 2)
];

export const HEADING_FIELDS: readonly NumberField[] = [
  field('editorH1FontSize', 'h1Size', 18, 48, 1),
  field('editorH2FontSize', 'h2Size', 16, 36, 1),
  field('editorH3FontSize', 'h3Size', 14, 28, 1),
  field('editorHeadingLineHeight', 'headingLeading', 1, 2, 0.05, 2)
];

export const SPACING_FIELDS: readonly NumberField[] = [
  field('editorBlockSpacing', 'blockSpacing', 0, 16, 1),
  field('editorHeadingTopSpace', 'headingTopSpace', 0, 48, 1),
  field('editorNestedIndent', 'nestedIndent', 12, 48, 2)
];

/**
 * The value to store for what was typed: read as a number (empty reads as 0), clamped to the
 * range (not a number gives the minimum), and, for whole-number fields, rounded after the clamp,
 * because the native side refuses a fraction in those keys.
 */
export function clampField(spec: Pick<NumberField, 'min' | 'max' | 'decimals'>, typed: string): number {
  const read = Number(typed.trim());
  const clamped = Number.isNaN(read) ? spec.min : Math.min(spec.max, Math.max(spec.min, read));
  return spec.decimals === 0 ? Math.round(clamped) : clamped;
}

export function formatField(spec: Pick<NumberField, 'decimals'>, value: number): string {
  return spec.decimals === 0 ? String(value) : value.toFixed(spec.decimals);
}

export function withNumber(appearance: AppearanceSettings, key: NumberKey, value: number): AppearanceSettings {
  return { ...appearance, [key]: value };
}

export interface FontChoice {
  family: string;
  /** Set on the entry that stands for a stored family the machine does not have. */
  missing: boolean;
}

/**
 * The editor font list: every installed family, and first, when the list is not empty and lacks
 * the stored family, an entry for the stored family marked as not found.
 */
export function editorFontChoices(installed: readonly string[], stored: string): FontChoice[] {
  const choices = installed.map((family) => ({ family, missing: false }));
  if (choices.length > 0 && !installed.includes(stored)) choices.unshift({ family: stored, missing: true });
  return choices;
}

// Style variables that carry the typography settings to the editor.
import type { AppearanceSettings } from '$lib/bridge/types';

export const MONO_FAMILY_BY_ID: Record<string, string> = {
  'geist-mono': "'Geist Mono Variable', 'SF Mono', 'Monaco', 'Cascadia Code', monospace",
  'jetbrains-mono': "'JetBrains Mono', 'SF Mono', 'Monaco', 'Cascadia Code', monospace",
  'fira-code': "'Fira Code', 'SF Mono', 'Monaco', 'Cascadia Code', monospace"
};

export interface ThemeFonts {
  editor?: string;
  mono?: string;
}

export function editorFontStack(family: string): string {
  return `"${family}", system-ui, -apple-system, "Segoe UI", sans-serif`;
}

export function appearanceVariables(
  appearance: AppearanceSettings,
  monoFont: string,
  themeFonts: ThemeFonts = {}
): Record<string, string> {
  const scale = appearance.editorTypoScale || 1;
  const px = (value: number) => `${value * scale}px`;
  const family =
    appearance.editorFontFamily === 'auto' ? (themeFonts.editor ?? 'Geist') : appearance.editorFontFamily;
  const monoId = monoFont === 'auto' ? (themeFonts.mono ?? 'geist-mono') : monoFont;
  const editorFont = editorFontStack(family);
  return {
    '--font-editor': editorFont,
    '--qv-editor-font': editorFont,
    '--qv-editor-font-size': px(appearance.editorBodyFontSize),
    '--qv-editor-line-height': String(appearance.editorBodyLineHeight),
    '--qv-editor-h1': px(appearance.editorH1FontSize),
    '--qv-editor-h2': px(appearance.editorH2FontSize),
    '--qv-editor-h3': px(appearance.editorH3FontSize),
    '--qv-editor-heading-line-height': String(appearance.editorHeadingLineHeight),
    '--qv-editor-heading-color': appearance.editorColoredHeadings
      ? 'var(--color-accent)'
      : 'var(--color-text-primary)',
    '--content-max-width': `${appearance.editorContentWidth}%`,
    '--qv-editor-block-spacing': px(appearance.editorBlockSpacing),
    '--qv-editor-heading-top-space': px(appearance.editorHeadingTopSpace),
    '--qv-editor-nested-indent': px(appearance.editorNestedIndent),
    '--font-mono': MONO_FAMILY_BY_ID[monoId] ?? MONO_FAMILY_BY_ID['geist-mono']
  };
}

// Style variables that carry the typography settings to the editor.
import type { AppearanceSettings } from '$lib/bridge/types';
import type { ThemeFonts } from '$lib/theming/format';
import {
  editorFontStack,
  monoFontStack,
  MONO_FONT_STACKS,
  resolveEditorFontFamily,
  resolveMonoFontId
} from '$lib/theming/fonts';

export type { ThemeFonts };

export const MONO_FAMILY_BY_ID = MONO_FONT_STACKS;
export { editorFontStack };

export function appearanceVariables(
  appearance: AppearanceSettings,
  monoFont: string,
  themeFonts: ThemeFonts = {}
): Record<string, string> {
  const scale = appearance.editorTypoScale || 1;
  const px = (value: number) => `${value * scale}px`;
  const family = resolveEditorFontFamily(appearance.editorFontFamily, { fonts: themeFonts });
  const monoId = resolveMonoFontId(monoFont, { fonts: themeFonts });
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
    '--font-mono': monoFontStack(monoId)
  };
}

// The block library's style sheet without its `:has()` rules. The web view checks every such rule
// against the ancestors of each element put into the page, so adding a long note's blocks grew
// with the square of their number (8,000 blocks: 16 s with them, 6.5 s without). Nearly all of
// them style features this editor never shows (suggestions, toggles, previews, file blocks); the
// two it needs are written without `:has()`. Runs at build time only.
import postcss, { type Root } from 'postcss';
import type { Plugin } from 'vite';

/** Selectors rewritten rather than dropped, by their text in the library's sheet. */
export const REWRITTEN_SELECTORS: Readonly<Record<string, string>> = {
  // The check box's row: the box's wrapper is the block's first child.
  '.bn-block-content[data-content-type=checkListItem]>div:has(>input)': '.bn-block-content[data-content-type=checkListItem]>div:first-child',
  // The look of an empty block's placeholder. A pseudo-element without content draws nothing, so
  // the look can apply to every block: only the placeholder rules give it content.
  '.bn-block-content:has(.ProseMirror-trailingBreak:only-child):after': '.bn-block-content:after'
};

const HAS = ':has(';

/** What `stripHasRules` did, for the build's check that the library still matches the table. */
export interface StripReport {
  css: string;
  dropped: number;
  rewritten: string[];
}

export function stripHasRules(css: string): StripReport {
  const root: Root = postcss.parse(css);
  let dropped = 0;
  const rewritten: string[] = [];
  root.walkRules((rule) => {
    if (!rule.selector.includes(HAS)) return;
    const kept: string[] = [];
    for (const selector of rule.selectors) {
      const rewrite = REWRITTEN_SELECTORS[selector];
      if (rewrite !== undefined) {
        kept.push(rewrite);
        rewritten.push(selector);
      } else if (selector.includes(HAS)) dropped++;
      else kept.push(selector);
    }
    if (kept.length === 0) rule.remove();
    else rule.selectors = kept;
  });
  return { css: root.toString(), dropped, rewritten };
}

const LIBRARY_SHEET = /[\\/]@blocknote[\\/]core[\\/]dist[\\/]style\.css(\?.*)?$/;

/** Serves the library's sheet through `stripHasRules`. */
export function libraryStyles(): Plugin {
  return {
    name: 'quivet-library-styles',
    enforce: 'pre',
    transform(code, id) {
      if (!LIBRARY_SHEET.test(id)) return null;
      const { css, rewritten } = stripHasRules(code);
      const missing = Object.keys(REWRITTEN_SELECTORS).filter((selector) => !rewritten.includes(selector));
      // A library update that renamed one of them would silently lose its look.
      if (missing.length > 0) this.error(`library style rules not found, their look is lost: ${missing.join(', ')}`);
      return { code: css, map: null };
    }
  };
}

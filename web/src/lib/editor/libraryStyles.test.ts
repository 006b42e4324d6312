import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { REWRITTEN_SELECTORS, stripHasRules } from './libraryStyles';

describe('the library style sheet without :has() rules', () => {
  it('drops only the :has() selectors of a list, inside at-rules too, and keeps the rest as written', () => {
    const css = 'a:has(b),c{color:red}d:has(e){color:blue}@media print{f:has(g){x:y}h{x:y}}i{margin:0}';
    const { css: out, dropped } = stripHasRules(css);
    expect(out).toBe('c{color:red}@media print{h{x:y}}i{margin:0}');
    expect(dropped).toBe(3);
  });

  it('leaves no :has() in the installed library sheet and rewrites every rule the editor needs', () => {
    const require = createRequire(import.meta.url);
    const path = require.resolve('@blocknote/core/style.css');
    const original = readFileSync(path, 'utf8');
    const { css, rewritten } = stripHasRules(original);
    expect(css).not.toContain(':has(');
    expect(rewritten.sort()).toEqual(Object.keys(REWRITTEN_SELECTORS).sort());
    for (const selector of Object.values(REWRITTEN_SELECTORS)) expect(css).toContain(`${selector}{`);
    // Everything without :has() is still there.
    expect(css).toContain('.bn-block-outer{line-height:1.5');
    expect(css.length).toBeGreaterThan(original.length * 0.8);
  });
});

// The theme file: its tokens, how it maps onto style variables, and the checks every file passes
// before any of its values reaches the page's style. User theme files are untrusted input.

export type ThemeFamily = 'light' | 'dark';

export const COLOR_TOKENS = [
  'bg',
  'bg-sidebar',
  'bg-raised',
  'surface-veil',
  'surface-active',
  'surface-hover',
  'surface-strong',
  'border-strong',
  'border',
  'border-subtle',
  'text-primary',
  'text-body',
  'text-secondary',
  'text-muted',
  'text-disabled',
  'button-bg',
  'button-text',
  'button-bg-hover',
  'accent',
  'accent-hover',
  'accent-text',
  'selection',
  'status-ok',
  'status-warn',
  'status-error',
  'danger-bg',
  'danger-border',
  'backdrop'
] as const;
export type ColorToken = (typeof COLOR_TOKENS)[number];

export const SHADOW_TOKENS = ['popover', 'sm', 'md', 'xl'] as const;
export type ShadowToken = (typeof SHADOW_TOKENS)[number];

export const MONO_FONT_IDS = ['geist-mono', 'jetbrains-mono', 'fira-code'] as const;

export interface ThemeFonts {
  editor?: string;
  mono?: string;
}

export interface ThemeFile {
  format: number;
  id: string;
  name: string;
  author?: string;
  appearance: ThemeFamily;
  colors: Partial<Record<ColorToken, string>>;
  shadows?: Partial<Record<ShadowToken, string>>;
  gradient?: string;
  fonts?: ThemeFonts;
  [extra: string]: unknown;
}

export type ValidationResult = { ok: true; theme: ThemeFile } | { ok: false; errors: string[] };

export const THEME_ID_PATTERN = /^[a-z0-9][a-z0-9-]*$/;

/** A theme's name has 1 to this many characters. */
export const MAX_THEME_NAME_LENGTH = 64;

/** The largest theme file the native listing reads; a larger one is listed unread. */
export const MAX_THEME_FILE_BYTES = 256 * 1024;

/** The loader's problems for a file it was not given to read (the native side's reason). */
export const TOO_LARGE_PROBLEM = 'too large';
export const INVALID_JSON_PROBLEM = 'invalid JSON';

/** Every style variable a theme can set; the rest of the root style is not the theme's. */
export const THEME_VARIABLES: readonly string[] = [
  ...COLOR_TOKENS.map((token) => `--color-${token}`),
  ...SHADOW_TOKENS.map((token) => `--shadow-${token}`),
  '--gradient-ambient'
];

export function themeToCssVars(theme: ThemeFile): Record<string, string> {
  const vars: Record<string, string> = {};
  const colors = (theme.colors ?? {}) as Record<string, unknown>;
  for (const token of COLOR_TOKENS) {
    const value = colors[token];
    if (typeof value === 'string') vars[`--color-${token}`] = value;
  }
  const shadows = (isObject(theme.shadows) ? theme.shadows : {}) as Record<string, unknown>;
  for (const token of SHADOW_TOKENS) {
    const value = shadows[token];
    if (typeof value === 'string') vars[`--shadow-${token}`] = value;
  }
  if (typeof theme.gradient === 'string') vars['--gradient-ambient'] = theme.gradient;
  return vars;
}

const FORBIDDEN = ['url(', 'image-set(', 'expression(', '@', '/*', '*/', '{', '}', '<', '>', ';', '\\', 'javascript:'];

const FUNCTIONS = new Set([
  'rgb',
  'rgba',
  'hsl',
  'hsla',
  'hwb',
  'lab',
  'lch',
  'oklab',
  'oklch',
  'color',
  'color-mix',
  'linear-gradient',
  'radial-gradient',
  'conic-gradient',
  'repeating-linear-gradient',
  'repeating-radial-gradient'
]);
const UNITS = new Set(['', 'px', 'em', 'rem', '%', 'deg', 'turn', 'fr', 'vh', 'vw']);

const isLetter = (c: string) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
const isDigit = (c: string) => c >= '0' && c <= '9';
const isHex = (c: string) => isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
const isSeparator = (c: string) => c === ',' || c === '/' || /\s/.test(c);

/**
 * Whether the text is made only of hex colours, known colour and gradient calls, numbers with a
 * unit, bare words and separators. A hand scanner rather than one large pattern, so that no input
 * can make the check slow.
 */
function matchesValueGrammar(text: string): boolean {
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (isSeparator(c)) {
      i += 1;
    } else if (c === '#') {
      let j = i + 1;
      while (j < text.length && isHex(text[j])) j += 1;
      const digits = j - i - 1;
      if (digits < 3 || digits > 8 || (j < text.length && (isLetter(text[j]) || isDigit(text[j])))) return false;
      i = j;
    } else if (isLetter(c)) {
      let j = i + 1;
      while (j < text.length && (isLetter(text[j]) || text[j] === '-')) j += 1;
      if (text[j] === '(') {
        if (!FUNCTIONS.has(text.slice(i, j).toLowerCase())) return false;
        let depth = 0;
        let k = j;
        for (; k < text.length; k += 1) {
          if (text[k] === '(') depth += 1;
          else if (text[k] === ')' && --depth === 0) break;
        }
        if (k >= text.length) return false;
        i = k + 1;
      } else {
        i = j;
      }
    } else if (isDigit(c) || (c === '-' && isDigit(text[i + 1] ?? ''))) {
      let j = c === '-' ? i + 1 : i;
      while (j < text.length && isDigit(text[j])) j += 1;
      if (text[j] === '.') {
        if (!isDigit(text[j + 1] ?? '')) return false;
        j += 1;
        while (j < text.length && isDigit(text[j])) j += 1;
      }
      let u = j;
      while (u < text.length && (isLetter(text[u]) || text[u] === '%')) u += 1;
      if (!UNITS.has(text.slice(j, u).toLowerCase()) || isDigit(text[u] ?? '')) return false;
      i = u;
    } else {
      return false;
    }
  }
  return true;
}

/** Whether a value may go into the page's style: short, free of anything that loads or escapes. */
export function isSafeCssValue(value: unknown): boolean {
  if (typeof value !== 'string' || value.length < 1 || value.length > 400) return false;
  const lower = value.toLowerCase();
  if (FORBIDDEN.some((part) => lower.includes(part))) return false;
  const trimmed = value.trim();
  return trimmed !== '' && matchesValueGrammar(trimmed);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

const FONT_FAMILY_PATTERN = /^[A-Za-z0-9_ -]{1,64}$/;

/** Every problem of a would-be theme file, in a fixed order; the input itself when it has none. */
export function validateThemeFile(value: unknown): ValidationResult {
  if (!isObject(value)) return { ok: false, errors: ['not an object'] };
  const errors: string[] = [];
  if (typeof value.id !== 'string' || !THEME_ID_PATTERN.test(value.id)) errors.push('id: missing or invalid (kebab-case)');
  if (typeof value.name !== 'string' || value.name.length < 1 || value.name.length > MAX_THEME_NAME_LENGTH) {
    errors.push('name: missing or invalid');
  }
  if (typeof value.format !== 'number') errors.push('format: must be a number');
  if (value.appearance !== 'light' && value.appearance !== 'dark') errors.push('appearance: must be "light" or "dark"');
  if (!isObject(value.colors)) {
    errors.push('colors: missing');
  } else {
    for (const token of COLOR_TOKENS) {
      if (!Object.hasOwn(value.colors, token)) continue;
      if (!isSafeCssValue(value.colors[token])) errors.push(`colors.${token}: unsafe or invalid value`);
    }
  }
  if (isObject(value.shadows)) {
    for (const token of SHADOW_TOKENS) {
      if (!Object.hasOwn(value.shadows, token)) continue;
      if (!isSafeCssValue(value.shadows[token])) errors.push(`shadows.${token}: unsafe or invalid`);
    }
  }
  if (Object.hasOwn(value, 'gradient') && value.gradient !== undefined && !isSafeCssValue(value.gradient)) {
    errors.push('gradient: unsafe or invalid');
  }
  if (isObject(value.fonts)) {
    const { editor, mono } = value.fonts;
    if (editor !== undefined && (typeof editor !== 'string' || !FONT_FAMILY_PATTERN.test(editor))) {
      errors.push('fonts.editor: invalid family name');
    }
    if (mono !== undefined && !(MONO_FONT_IDS as readonly unknown[]).includes(mono)) {
      errors.push('fonts.mono: must be a known mono id');
    }
  }
  return errors.length === 0 ? { ok: true, theme: value as ThemeFile } : { ok: false, errors };
}

const utf8 = new TextEncoder();

/**
 * The one rule for a theme file on disk, followed by what loads files and by everything that
 * writes them, so that a file the program wrote always loads: the text (as stored under `id`)
 * is at most MAX_THEME_FILE_BYTES, parses as JSON, and passes the validator once its `id` is the
 * file's own. The theme as it loads, or every problem found.
 */
export function readThemeFileText(id: string, text: string): ValidationResult {
  if (utf8.encode(text).length > MAX_THEME_FILE_BYTES) return { ok: false, errors: [TOO_LARGE_PROBLEM] };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ok: false, errors: [INVALID_JSON_PROBLEM] };
  }
  // The file's name is its id, whatever the text says, so no file can stand in for another theme.
  const candidate = isObject(parsed) ? { ...parsed, id } : parsed;
  return validateThemeFile(candidate);
}

/** The text a theme is written as: JSON with two-space indentation. */
export const themeJson = (theme: ThemeFile): string => JSON.stringify(theme, null, 2);

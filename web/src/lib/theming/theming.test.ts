import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_USER_SETTINGS } from '$lib/bridge/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import { appearanceVariables } from './appearance';
import { BUILTIN_THEMES, THEMES } from './builtins';
import { contrastRatio, computePopupPosition, hexToHsv, hexToRgba, hsvToHex, meetsAA, normalizeHex, relativeLuminance, rgbaToHex } from './color';
import { cardChips, copyId, copyName, makeCopy } from './copies';
import {
  COLOR_TOKENS,
  isSafeCssValue,
  MAX_THEME_FILE_BYTES,
  readThemeFileText,
  SHADOW_TOKENS,
  THEME_VARIABLES,
  themeJson,
  themeToCssVars,
  validateThemeFile,
  type ThemeFile
} from './format';
import { describeThemeProblem } from './problems';
import { applyTheme, nextMode, registerColorProperties, resolveActiveTheme, themeManager, VARS_KEY, CACHE_KEY } from './manager.svelte';
import { loadUserThemes, themeRegistry } from './registry.svelte';

const twoLayers =
  'radial-gradient(ellipse 1200px 600px at 50% -20%, #82b89a0f, transparent 60%), radial-gradient(ellipse 800px 600px at 100% 110%, #82b89a0a, transparent 55%)';

describe('isSafeCssValue', () => {
  it.each([
    ['#1d1f22', true],
    ['rgba(0, 0, 0, 0.5)', true],
    ['0 1px 2px #00000038, 0 4px 12px #0000004d', true],
    ['none', true],
    [twoLayers, true],
    ['color-mix(in oklab, rgb(1 2 3) 40%, white)', true],
    ['oklch(70% 0.1 150 / 0.5)', true],
    ['url(https://x.test/a.png)', false],
    ['rgb(0,0,0) url(x)', false],
    ['red; background: blue', false],
    ['rgb(0 0 0 ;)', false],
    ['rgb(0 0 0 })', false],
    ['#fff\\9', false],
    ['URL(x)', false],
    ['image-set(a 1x)', false],
    ['expression(alert(1))', false],
    ['javascript:alert(1)', false],
    ['@import x', false],
    ['red /* x */', false],
    ['<b>', false],
    ['var(--color-bg)', false],
    ['calc(1px + 2px)', false],
    ['rgb(0 0 0', false],
    ['#12', false],
    ['1.px', false],
    ['', false],
    ['   ', false],
    ['#'.padEnd(401, 'a'), false],
    [42, false],
    [null, false]
  ])('%j → %s', (value, expected) => {
    expect(isSafeCssValue(value)).toBe(expected);
  });

  it('stays fast on hostile repetitions', () => {
    const started = Date.now();
    for (const value of ['rgb()'.repeat(79) + '!', 'a'.repeat(399) + '!', ' '.repeat(399) + '!', 'rgb('.repeat(100)]) {
      expect(isSafeCssValue(value)).toBe(false);
    }
    expect(Date.now() - started).toBeLessThan(1000);
  });
});

const minimal = (extra: Record<string, unknown> = {}) => ({ format: 1, id: 'mine', name: 'Mine', appearance: 'dark', colors: {}, ...extra });

describe('validateThemeFile', () => {
  it.each<[unknown, string[]]>([
    [null, ['not an object']],
    [[1, 2], ['not an object']],
    ['theme', ['not an object']],
    [{ ...minimal(), id: 'Bad Id', name: undefined, appearance: 'sepia' }, ['id: missing or invalid (kebab-case)', 'name: missing or invalid', 'appearance: must be "light" or "dark"']],
    [minimal({ name: 'x'.repeat(65) }), ['name: missing or invalid']],
    [minimal({ format: '1' }), ['format: must be a number']],
    [minimal({ colors: 5 }), ['colors: missing']],
    [minimal({ colors: undefined }), ['colors: missing']],
    [minimal({ colors: { bg: 12, accent: '#fff', 'text-body': 'url(x)' } }), ['colors.text-body: unsafe or invalid value', 'colors.bg: unsafe or invalid value'].reverse()],
    [minimal({ shadows: { md: 'red;}' } }), ['shadows.md: unsafe or invalid']],
    [minimal({ shadows: 'nonsense' }), []],
    [minimal({ gradient: 'url(x)' }), ['gradient: unsafe or invalid']],
    [minimal({ fonts: { editor: 'Iowan Old Style', mono: 'fira-code' } }), []],
    [minimal({ fonts: { editor: 'Bad;Font', mono: 'comic-mono' } }), ['fonts.editor: invalid family name', 'fonts.mono: must be a known mono id']],
    [minimal({ version: 3, colors: { 'not-a-token': 'url(x)' } }), []]
  ])('%j', (value, errors) => {
    const result = validateThemeFile(value);
    if (errors.length === 0) expect(result).toEqual({ ok: true, theme: value });
    else expect(result).toEqual({ ok: false, errors });
  });

  it('accepts every built-in, each complete', () => {
    expect(THEMES.map((entry) => entry.id)).toEqual([
      'vardeck-light', 'vardeck-dark', 'forest', 'zelto', 'sage', 'terminal', 'editor', 'terracotta', 'rose', 'amber', 'ink', 'plum'
    ]);
    for (const theme of Object.values(BUILTIN_THEMES)) {
      expect(validateThemeFile(theme), theme.id).toMatchObject({ ok: true });
      expect(Object.keys(theme.colors)).toEqual([...COLOR_TOKENS]);
      expect(Object.keys(theme.shadows ?? {})).toEqual([...SHADOW_TOKENS]);
      expect(Object.keys(themeToCssVars(theme))).toHaveLength(33);
    }
    expect(THEMES.filter((entry) => entry.family === 'light')).toHaveLength(6);
  });

  it('maps only present tokens to variables', () => {
    expect(themeToCssVars({ ...minimal(), colors: { bg: '#000' }, gradient: 'none' } as ThemeFile)).toEqual({
      '--color-bg': '#000',
      '--gradient-ambient': 'none'
    });
  });
});

describe('colours and contrast', () => {
  it('normalises hex', () => {
    expect(normalizeHex('7BB88F')).toBe('#7bb88f');
    expect(normalizeHex('#abcd')).toBe('#aabbccdd');
    expect(normalizeHex(' #123 ')).toBe('#112233');
    for (const bad of ['xyz', '#12345', '##123', '']) expect(normalizeHex(bad)).toBeNull();
  });

  it('converts between hex, rgba and hsv', () => {
    expect(hexToRgba('#ff000080')).toEqual({ r: 255, g: 0, b: 0, a: 128 / 255 });
    expect(rgbaToHex({ r: 300, g: -4, b: 15.6, a: 0.5 })).toBe('#ff001080');
    expect(rgbaToHex({ r: 1, g: 2, b: 3, a: 1 })).toBe('#010203');
    for (const hex of ['#82b89a', '#ff4f00', '#000000', '#ffffff', '#3472d880']) {
      expect(hsvToHex(hexToHsv(hex)!)).toBe(hex);
    }
    expect(hexToHsv('#00ff00')).toMatchObject({ h: 120, s: 1, v: 1 });
    expect(hsvToHex({ h: 720, s: 1, v: 1, a: 1 })).toBe('#ff0000');
  });

  it('computes luminance and contrast ratios', () => {
    expect(relativeLuminance('#fff')).toBeCloseTo(1);
    expect(relativeLuminance('000000')).toBe(0);
    expect(relativeLuminance('#00000080')).toBeNull();
    expect(contrastRatio('#000', '#fff')).toBeCloseTo(21);
    expect(contrastRatio('#fff', 'red')).toBeNull();
    expect(meetsAA(4.49)).toBe(false);
    expect(meetsAA(4.5)).toBe(true);
    expect(meetsAA(3, true)).toBe(true);
  });

  it('places the picker beside its swatch and inside the window', () => {
    const viewport = { width: 1000, height: 700 };
    const size = { width: 232, height: 256 };
    expect(computePopupPosition({ left: 500, right: 520, top: 100, bottom: 120 }, size, viewport)).toEqual({ left: 260, top: 100 });
    expect(computePopupPosition({ left: 20, right: 40, top: 100, bottom: 120 }, size, viewport)).toEqual({ left: 48, top: 100 });
    expect(computePopupPosition({ left: 100, right: 980, top: 100, bottom: 120 }, size, viewport)).toEqual({ left: 8, top: 100 });
    expect(computePopupPosition({ left: 500, right: 520, top: 600, bottom: 620 }, size, viewport)).toEqual({ left: 260, top: 364 });
  });
});

describe('copies and chips', () => {
  it('gives a copy the first free id and a copy name', () => {
    const taken = new Set(['sage-copy', 'sage-copy-2']);
    expect(copyId('sage', () => false)).toBe('sage-copy');
    expect(copyId('sage', (id) => taken.has(id))).toBe('sage-copy-3');
    const copy = makeCopy(BUILTIN_THEMES.sage, (id) => id === 'sage-copy');
    expect(copy).toEqual({ ...BUILTIN_THEMES.sage, id: 'sage-copy-2', name: 'Sage copy' });
    expect(BUILTIN_THEMES.sage.id).toBe('sage');
  });

  it('orders chips darkest first with the accent last', () => {
    const theme = { ...minimal(), colors: { accent: '#ff0000', bg: '#222222', 'text-primary': '#222222', 'text-body': '#eeeeee', 'surface-strong': '#000000' } } as ThemeFile;
    expect(cardChips(theme)).toEqual(['#000000', '#222222', '#eeeeee', '#ff0000']);
    expect(cardChips({ ...minimal(), colors: { accent: '#abc' } } as ThemeFile)).toEqual(['#abc', '#abc', '#abc', '#abc']);
  });
});

describe('theme engine', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge().on('window_set_background_color', () => null).on('plugin:window|set_theme', () => null);
    localStorage.clear();
    themeRegistry.setUserThemes([]);
  });
  afterEach(() => {
    removeFakeBridge();
    themeRegistry.setUserThemes([]);
  });

  it('resolves the slot of the mode and cycles modes', () => {
    const preference = { mode: 'system' as const, lightTheme: 'ink', darkTheme: 'forest' };
    expect(resolveActiveTheme(preference, true)).toBe('forest');
    expect(resolveActiveTheme(preference, false)).toBe('ink');
    expect(resolveActiveTheme({ ...preference, mode: 'always-light' }, true)).toBe('ink');
    expect(resolveActiveTheme({ ...preference, mode: 'always-dark' }, false)).toBe('forest');
    expect(nextMode('system')).toBe('always-light');
    expect(nextMode('always-light')).toBe('always-dark');
    expect(nextMode('always-dark')).toBe('system');
  });

  it('follows the system only in system mode', () => {
    let listener: ((event: { matches: boolean }) => void) | null = null;
    const query = { matches: false, addEventListener: (_: string, fn: typeof listener) => (listener = fn) };
    vi.spyOn(window, 'matchMedia').mockReturnValue(query as unknown as MediaQueryList);
    themeManager.init({ mode: 'system', lightTheme: 'amber', darkTheme: 'zelto' });
    expect(themeManager.effective).toBe('amber');
    expect(document.documentElement.style.colorScheme).toBe('light');
    listener!({ matches: true });
    expect(themeManager.effective).toBe('zelto');
    expect(document.documentElement.getAttribute('data-theme')).toBe('zelto');
    expect(document.documentElement.style.getPropertyValue('--color-bg')).toBe('#231517');
    expect(document.documentElement.style.colorScheme).toBe('dark');
    themeManager.setPreference({ mode: 'always-light', lightTheme: 'amber', darkTheme: 'zelto' });
    listener!({ matches: false });
    listener!({ matches: true });
    expect(themeManager.effective).toBe('amber');
    expect(themeManager.osPrefersDark).toBe(true);
    expect(bridge.calls.filter((call) => call.cmd === 'window_set_background_color').at(-1)?.args).toEqual({ hex: '#fdf6e3' });
  });

  it('applies, caches, previews and falls back for unknown ids', () => {
    const root = document.documentElement;
    applyTheme('sage');
    expect(JSON.parse(localStorage.getItem(VARS_KEY)!)).toEqual(themeToCssVars(BUILTIN_THEMES.sage));
    expect(localStorage.getItem(CACHE_KEY)).toBe('sage');
    themeManager.setPreference({ mode: 'always-dark', lightTheme: 'ink', darkTheme: 'sage' });
    themeManager.previewTokens({ ...minimal(), colors: { accent: '#123456' } } as ThemeFile);
    expect(root.style.getPropertyValue('--color-accent')).toBe('#123456');
    expect(root.style.getPropertyValue('--color-bg')).toBe('');
    expect(localStorage.getItem(CACHE_KEY)).toBe('sage');
    themeManager.previewTokens(null);
    expect(root.style.getPropertyValue('--color-bg')).toBe('#1d1f22');
    themeManager.setPreference({ mode: 'always-dark', lightTheme: 'ink', darkTheme: 'gone-theme' });
    expect(root.getAttribute('data-theme')).toBe('vardeck-dark');
    expect(root.style.getPropertyValue('--color-bg')).toBe('#0a0908');
  });

  it('loads valid user files, rejects the rest, and lets a file replace a built-in', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const sage = { ...BUILTIN_THEMES.sage, id: 'other', name: 'My Sage', appearance: 'light', colors: { bg: '#ffffff' } };
    bridge.on('list_user_themes', () => [
      { id: 'sage', json: JSON.stringify(sage) },
      { id: 'broken', json: '{nope' },
      { id: 'nocolors', json: JSON.stringify({ ...minimal(), colors: undefined }) },
      { id: 'hostile', json: JSON.stringify(minimal({ colors: { bg: 'url(https://evil.test/x)' } })) },
      { id: 'Upper', json: JSON.stringify(minimal()) },
      { id: 'mine', json: JSON.stringify(minimal()) }
    ]);
    const result = await loadUserThemes();
    expect(result.loaded).toBe(2);
    expect(result.rejected).toEqual([
      { id: 'broken', errors: ['invalid JSON'] },
      { id: 'nocolors', errors: ['colors: missing'] },
      { id: 'hostile', errors: ['colors.bg: unsafe or invalid value'] },
      { id: 'Upper', errors: ['id: missing or invalid (kebab-case)'] }
    ]);
    expect(warn).toHaveBeenCalledWith('[theming] rejected user themes:', result.rejected);
    expect(themeRegistry.tokens('sage').id).toBe('sage');
    expect(themeRegistry.meta('sage')).toMatchObject({ name: 'My Sage', family: 'light', accentKey: 'themes.user.accent' });
    expect(themeRegistry.list().map((entry) => entry.id).slice(4, 5)).toEqual(['sage']);
    expect(themeRegistry.list().at(-1)?.id).toBe('mine');
    expect(() => themeRegistry.tokens('nope')).toThrow('[theming] no token data for theme id: nope');

    bridge.on('list_user_themes', () => {
      throw new Error('denied');
    });
    expect(await loadUserThemes()).toEqual({ loaded: 0, rejected: [] });
    expect(themeRegistry.has('mine')).toBe(true);
  });

  it('registers the colour properties once', () => {
    registerColorProperties();
    registerColorProperties();
    const rules = document.querySelectorAll('#qv-color-props');
    expect(rules).toHaveLength(1);
    expect(rules[0].textContent).toContain("@property --color-bg { syntax: '<color>'; inherits: true; initial-value: #0a0908; }");
  });
});

describe('fonts', async () => {
  const { resolveEditorFontFamily, resolveMonoFontId, editorFontStack, monoFontStack } = await import('./fonts');
  const { appearanceVariables } = await import('$lib/theming/appearance');
  const { DEFAULT_USER_SETTINGS } = await import('$lib/bridge/types');

  it('follows the theme on auto, and a pinned value wins', () => {
    const themed = { fonts: { editor: 'Iowan Old Style', mono: 'fira-code' } };
    expect(resolveEditorFontFamily('auto', themed)).toBe('Iowan Old Style');
    expect(resolveEditorFontFamily('auto', { fonts: undefined })).toBe('Geist');
    expect(resolveEditorFontFamily('Charter', themed)).toBe('Charter');
    expect(resolveMonoFontId('auto', themed)).toBe('fira-code');
    expect(resolveMonoFontId('auto', null)).toBe('geist-mono');
    expect(editorFontStack('Iowan Old Style')).toBe('"Iowan Old Style", system-ui, -apple-system, "Segoe UI", sans-serif');
    expect(monoFontStack('comic-mono')).toBe(monoFontStack('geist-mono'));
    const vars = appearanceVariables({ ...DEFAULT_USER_SETTINGS.appearance, editorFontFamily: 'auto' }, 'auto', themed.fonts);
    expect(vars['--font-mono']).toBe("'Fira Code', 'SF Mono', 'Monaco', 'Cascadia Code', monospace");
    expect(vars['--qv-editor-font']).toMatch(/^"Iowan Old Style", /);
  });
});

describe('the root style sheet', () => {
  it("holds the default dark theme's colours, shadows and gradient as the base under every theme", async () => {
    // Read from disk: the test runner hands style sheets to the page empty.
    const { readFileSync } = await import('node:fs');
    const sheet = readFileSync(`${process.cwd()}/src/app.css`, 'utf8');
    const root = sheet.slice(sheet.indexOf(':root {'), sheet.indexOf('}', sheet.indexOf(':root {')));
    const declared = (name: string) => root.match(new RegExp(`\\n\\s*${name}:\\s*([^;]+);`))?.[1].trim();
    const expected: Record<string, string> = {
      ...themeToCssVars(BUILTIN_THEMES['vardeck-dark']),
      '--color-text-muted': '#666469',
      '--color-accent': '#3b82f6'
    };
    const actual = Object.fromEntries(Object.keys(expected).map((name) => [name, declared(name)]));
    expect(actual).toEqual(expected);
  });

  const DESIGN_TOKENS = `--font-ui var(--font-sans); --font-editor var(--font-sans); --text-display 32px;
    --text-heading 24px; --text-subheading 18px; --text-body 14px; --text-ui 13px; --text-caption 12px; --text-label 11px;
    --text-micro 10px; --text-xs var(--text-label); --text-sm var(--text-caption); --text-base var(--text-body); --text-md 16px;
    --text-lg var(--text-subheading); --text-xl 20px; --text-2xl var(--text-heading); --text-3xl var(--text-display);
    --leading-tight 1.3; --leading-normal 1.5; --leading-relaxed 1.6; --leading-loose 1.8; --tracking-display -0.4px;
    --tracking-heading -0.3px; --tracking-body 0px; --tracking-ui 0px; --tracking-caption 0.4px; --tracking-label 1.4px;
    --weight-regular 400; --weight-medium 500; --radius-xs 4px; --radius-sm 6px; --radius-md 8px; --radius-lg 10px;
    --radius-xl 12px; --radius-pill 50px; --radius-full 9999px; --space-0-5 2px; --space-1 4px; --space-2 8px; --space-3 12px;
    --space-4 16px; --space-5 20px; --space-6 24px; --space-7 32px; --space-8 48px; --space-9 64px; --content-max-width 60%;
    --content-min-width 720px; --content-padding-x 64px; --qv-editor-font-size 16px; --qv-editor-line-height 1.6;
    --qv-editor-h1 30px; --qv-editor-h2 24px; --qv-editor-h3 20px; --qv-editor-heading-line-height 1.3;
    --pill-bg var(--color-surface-veil); --pill-bg-hover var(--color-surface-hover); --pill-bg-active var(--color-surface-active);
    --pill-fg var(--color-text-secondary); --pill-fg-active var(--color-text-primary); --pill-radius var(--radius-sm);
    --pill-padding-x 8px; --pill-padding-y 3px; --pill-gap 4px; --pill-height 24px; --duration-fast 0.1s;
    --duration-base 0.15s; --duration-slow 0.2s; --easing-standard cubic-bezier(0.4, 0, 0.2, 1); --opacity-muted 0.4`;

  it('defines every design token with its value', async () => {
    const { readFileSync } = await import('node:fs');
    const sheet = readFileSync(`${process.cwd()}/src/app.css`, 'utf8');
    const root = sheet.slice(sheet.indexOf(':root {'), sheet.indexOf('\n}', sheet.indexOf(':root {')));
    const declared = (name: string) => root.match(new RegExp(`\\n\\s*${name}:\\s*([^;]+);`))?.[1].trim();
    const expected = Object.fromEntries(
      DESIGN_TOKENS.split(';').map((entry) => {
        const [name, ...value] = entry.trim().split(' ');
        return [name, value.join(' ')];
      })
    );
    const actual = Object.fromEntries(Object.keys(expected).map((name) => [name, declared(name)]));
    expect(actual).toEqual(expected);
  });

  it('leaves no variable that the interface reads without a fallback undefined', async () => {
    const { readFileSync, readdirSync } = await import('node:fs');
    const { join } = await import('node:path');
    const files: string[] = [];
    const walk = (folder: string) => {
      for (const entry of readdirSync(folder, { withFileTypes: true })) {
        const path = join(folder, entry.name);
        if (entry.isDirectory()) walk(path);
        else if (/\.(css|svelte|ts|html)$/.test(entry.name) && !/\.test\.ts$/.test(entry.name)) files.push(path);
      }
    };
    walk(`${process.cwd()}/src`);
    const texts = files.map((file) => readFileSync(file, 'utf8'));
    // Declared in a style sheet, set from a script, or named as a key of a variables map.
    const defined = new Set(
      texts.flatMap((text) => [...text.matchAll(/(--[A-Za-z0-9-]+)(?:\s*['"]?\s*[:,]|=)/g)].map((m) => m[1]))
    );
    // The code highlighter writes these on every token it colours.
    for (const name of [...THEME_VARIABLES, '--shiki-light', '--shiki-dark']) defined.add(name);
    const missing = new Set<string>();
    for (const text of texts) {
      for (const match of text.matchAll(/var\(\s*(--[A-Za-z0-9-]+)\s*\)/g)) if (!defined.has(match[1])) missing.add(match[1]);
    }
    expect([...missing]).toEqual([]);
  });
});

describe('refused theme files', () => {
  beforeEach(() => localStorage.clear());

  it('sums up every newly refused file in one notice, each reason in its details, and repeats none', async () => {
    const { toast } = await import('$lib/stores/toast.svelte');
    const { registerUserThemeFiles } = await import('./registry.svelte');
    for (const entry of toast.toasts) toast.dismiss(entry.id);
    const good = JSON.stringify({ format: 1, name: 'Fine', appearance: 'dark', colors: { bg: '#101010' } });
    const files = [
      { id: 'huge', json: '', refused: 'too-large' },
      { id: 'broken', json: '{ nope' },
      { id: 'unsafe', json: JSON.stringify({ format: 1, name: 'U', appearance: 'dusk', colors: { bg: 'url(x)' } }) },
      { id: 'fine', json: good },
      ...Array.from({ length: 13 }, (_, n) => ({ id: `bad-${n}`, json: '[]' }))
    ];
    // The entry page's listing (the slots' themes only) tells nothing and remembers nothing.
    registerUserThemeFiles([files[1], files[3]], { tell: false });
    expect(toast.toasts).toHaveLength(0);
    const result = registerUserThemeFiles(files);
    expect(result.loaded).toBe(1);
    expect(result.rejected.slice(0, 3)).toEqual([
      { id: 'huge', errors: ['too large'] },
      { id: 'broken', errors: ['invalid JSON'] },
      { id: 'unsafe', errors: ['appearance: must be "light" or "dark"', 'colors.bg: unsafe or invalid value'] }
    ]);
    expect(toast.toasts).toHaveLength(1);
    const [notice] = toast.toasts;
    expect(notice.message).toBe(
      "16 fichiers de thème n'ont pas été chargés\u202f: huge.json, broken.json, unsafe.json et 13 autres"
    );
    expect(notice.collapsedDetails).toBe(true);
    expect(notice.details!.split('\n')).toHaveLength(16);
    expect(notice.details!.split('\n').slice(0, 3)).toEqual([
      'huge.json — Le fichier dépasse 256 KiB.',
      "broken.json — Le texte n'est pas du JSON valide.",
      'unsafe.json — « appearance » doit valoir « light » ou « dark ». La couleur « bg » est dangereuse ou invalide.'
    ]);
    // The next start (or reload) refuses the same files: nothing more is said.
    registerUserThemeFiles(files);
    expect(toast.toasts).toHaveLength(1);
    // broken.json is fixed, then broken again: it alone is named again.
    registerUserThemeFiles(files.map((file) => (file.id === 'broken' ? { id: 'broken', json: good } : file)));
    registerUserThemeFiles(files);
    expect(toast.toasts.map((entry) => entry.message)[1]).toBe("Un fichier de thème n'a pas été chargé\u202f: broken.json");
    for (const entry of toast.toasts) toast.dismiss(entry.id);
  });
});

describe('the theme file rule, shared by the writers and the loader', () => {
  const theme = (extra: Partial<ThemeFile> = {}): ThemeFile => ({ ...BUILTIN_THEMES.sage, id: 'mine', name: 'Mine', ...extra });

  it('takes what the loader takes and refuses a name over 64 characters, an oversized text and bad JSON', () => {
    const cases: Array<[string, string, string[]]> = [
      ['a valid file', themeJson(theme()), []],
      ['a name of 64 characters', themeJson(theme({ name: 'n'.repeat(64) })), []],
      ['a name of 65 characters', themeJson(theme({ name: 'n'.repeat(65) })), ['name: missing or invalid']],
      ['a text one byte over the cap', JSON.stringify({ ...theme(), pad: 'x'.repeat(MAX_THEME_FILE_BYTES) }), ['too large']],
      // Bytes, not characters: 2-byte letters reach the cap in half as many.
      ['multi-byte text over the cap', JSON.stringify({ ...theme(), pad: 'é'.repeat(MAX_THEME_FILE_BYTES / 2) }), ['too large']],
      ['not JSON', '{ "name": ', ['invalid JSON']]
    ];
    for (const [name, text, problems] of cases) {
      const result = readThemeFileText('mine', text);
      expect(result.ok ? [] : result.errors, name).toEqual(problems);
    }
    // The file's name decides the id, whatever the text says.
    const claimed = readThemeFileText('mine', themeJson(theme({ id: 'sage' })));
    expect(claimed.ok && claimed.theme.id).toBe('mine');
  });

  it('shortens a copy\'s name so that the copy loads, without splitting a character', () => {
    expect(copyName('Sage')).toBe('Sage copy');
    expect(copyName('n'.repeat(59))).toBe(`${'n'.repeat(59)} copy`);
    expect(copyName('n'.repeat(62))).toBe(`${'n'.repeat(59)} copy`);
    expect(copyName(`${'a'.repeat(57)}  b${'c'.repeat(10)}`)).toBe(`${'a'.repeat(57)} copy`);
    const emoji = copyName('😀'.repeat(40));
    expect(emoji.length).toBeLessThanOrEqual(64);
    expect(emoji).toBe(`${'😀'.repeat(29)} copy`);
    const copy = makeCopy(theme({ name: 'x'.repeat(62) }), () => false);
    expect(readThemeFileText(copy.id, themeJson(copy)).ok).toBe(true);
  });

  it('words every problem of the validator in the user\'s language', () => {
    const problems = [
      ...(validateThemeFile({ id: 'A', name: '', format: '1', appearance: 'x', colors: 1 }) as { errors: string[] }).errors,
      ...(validateThemeFile({ ...theme(), colors: { bg: ';' }, shadows: { sm: '}' }, gradient: 1, fonts: { editor: '!', mono: 'comic' } }) as {
        errors: string[];
      }).errors,
      'not an object',
      'too large',
      'invalid JSON'
    ];
    expect(problems).toHaveLength(13);
    for (const problem of problems) {
      const french = describeThemeProblem(problem);
      expect(french, problem).not.toBe(problem);
      expect(french, problem).toMatch(/^(Le |La |L'|« )/);
    }
    expect(describeThemeProblem('colors.bg: unsafe or invalid value')).toBe('La couleur « bg » est dangereuse ou invalide.');
  });
});

describe('native failures of the theme actions', () => {
  afterEach(() => removeFakeBridge());

  it('are told once, in the user\'s language, and leave the theme as it was', async () => {
    const { toast } = await import('$lib/stores/toast.svelte');
    const { nativeFailure } = await import('$lib/bridge/nativeErrors');
    const { i18n } = await import('$lib/i18n/locale.svelte');
    const { removeTheme, revealFolder, saveThemeFile } = await import('./actions');
    for (const entry of toast.toasts) toast.dismiss(entry.id);
    const before = i18n.locale;
    i18n.locale = 'fr';
    const bridge = installFakeBridge()
      .on('write_user_theme', () => {
        throw nativeFailure('No space left on device (os error 28)', 'io');
      })
      .on('delete_user_theme', () => {
        throw nativeFailure('Read-only file system (os error 30)', 'readOnly');
      })
      .on('themes_folder_reveal', () => {
        throw nativeFailure('Failed to open themes folder: no application', 'noApplication');
      });
    try {
      const theme = { ...BUILTIN_THEMES.sage, id: 'mine', name: 'Mine' };
      // A colour dragged on a full disk fails at every step: one notice stands for them all.
      expect(await saveThemeFile(theme)).toEqual({ saved: false, problems: [] });
      expect(await saveThemeFile(theme)).toEqual({ saved: false, problems: [] });
      expect(await removeTheme('mine')).toBe(false);
      await revealFolder();
      expect(toast.toasts.map((entry) => [entry.type, entry.message, entry.details])).toEqual([
        ['error', 'Le thème n’a pas pu être enregistré', "Le système a refusé l'opération."],
        ['error', 'Le thème n’a pas pu être supprimé', 'Cet emplacement ne peut pas être modifié.'],
        ['error', "Impossible d'ouvrir le dossier", "Aucune application du bureau n'a pu l'ouvrir."]
      ]);
      // The delete failed, so nothing was reloaded.
      expect(bridge.commands()).not.toContain('list_user_themes');
    } finally {
      i18n.locale = before;
      for (const entry of toast.toasts) toast.dismiss(entry.id);
    }
  });
});

describe('appearance variables', () => {
  it('scales pixel sizes by the zoom and resolves the automatic fonts', () => {
    const appearance = { ...DEFAULT_USER_SETTINGS.appearance, editorTypoScale: 1.5, editorColoredHeadings: true };
    const vars = appearanceVariables(appearance, 'auto', { mono: 'fira-code' });
    expect(vars['--qv-editor-font-size']).toBe('24px');
    expect(vars['--qv-editor-h1']).toBe('45px');
    expect(vars['--qv-editor-line-height']).toBe('1.6');
    expect(vars['--qv-editor-heading-color']).toBe('var(--color-accent)');
    expect(vars['--content-max-width']).toBe('60%');
    expect(vars['--qv-editor-font']).toBe('"Geist", system-ui, -apple-system, "Segoe UI", sans-serif');
    expect(vars['--font-mono']).toContain("'Fira Code'");
    const zero = appearanceVariables({ ...appearance, editorTypoScale: 0 }, 'unknown-font');
    expect(zero['--qv-editor-font-size']).toBe('16px');
    expect(zero['--font-mono']).toContain("'Geist Mono Variable'");
  });
});

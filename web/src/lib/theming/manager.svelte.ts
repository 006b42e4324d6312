// Decides which theme the window shows and puts it on screen: root style variables, the page's
// colour scheme, the native window's theme and background, and the cache the page template
// paints the first frame from.
import type { FollowMode, ThemePreference } from '$lib/bridge/types';
import { windowSetBackgroundColor } from '$lib/bridge/api';
import { shellWindow } from '$lib/bridge/shell';
import { BUILTIN_THEMES, DEFAULT_DARK_THEME } from './builtins';
import { COLOR_TOKENS, THEME_VARIABLES, themeToCssVars, type ThemeFamily, type ThemeFile } from './format';
import { themeRegistry } from './registry.svelte';

export const VARS_KEY = 'quivet.theme.vars.v1';
export const CACHE_KEY = 'quivet.theme.cache';
export const LEGACY_CACHE_KEY = 'vardeck.theme.cache';
const COLOR_PROPS_ID = 'qv-color-props';

export const MODE_ORDER: readonly FollowMode[] = ['system', 'always-light', 'always-dark'];

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The earlier cache key moves to the current one once. */
function moveLegacyCacheKey(): void {
  const store = storage();
  if (!store) return;
  try {
    if (store.getItem(CACHE_KEY) === null) {
      const earlier = store.getItem(LEGACY_CACHE_KEY);
      if (earlier !== null) {
        store.setItem(CACHE_KEY, earlier);
        store.removeItem(LEGACY_CACHE_KEY);
      }
    }
  } catch {
    // Storage refused: the page simply has no cache.
  }
}

export function resolveActiveTheme(preference: ThemePreference, osPrefersDark: boolean): string {
  switch (preference.mode) {
    case 'always-light':
      return preference.lightTheme;
    case 'always-dark':
      return preference.darkTheme;
    default:
      return osPrefersDark ? preference.darkTheme : preference.lightTheme;
  }
}

export function nextMode(mode: FollowMode): FollowMode {
  const index = MODE_ORDER.indexOf(mode);
  return MODE_ORDER[(index + 1) % MODE_ORDER.length];
}

/** A theme id that is no longer registered shows the default dark theme; nothing fails. */
function paintable(id: string): ThemeFile {
  return themeRegistry.has(id) ? themeRegistry.tokens(id) : BUILTIN_THEMES[DEFAULT_DARK_THEME];
}

function paintableId(id: string): string {
  return themeRegistry.has(id) ? id : DEFAULT_DARK_THEME;
}

/** Sets the theme's variables one by one and clears the theme variables it leaves out. */
function paintVariables(theme: ThemeFile): Record<string, string> {
  const root = document.documentElement;
  const vars = themeToCssVars(theme);
  for (const name of THEME_VARIABLES) {
    if (Object.hasOwn(vars, name)) root.style.setProperty(name, vars[name]);
    else root.style.removeProperty(name);
  }
  root.style.colorScheme = theme.appearance;
  return vars;
}

export function applyTheme(id: string): void {
  if (typeof document === 'undefined') return;
  const shown = paintableId(id);
  const vars = paintVariables(paintable(id));
  document.documentElement.setAttribute('data-theme', shown);
  const store = storage();
  try {
    store?.setItem(VARS_KEY, JSON.stringify(vars));
    store?.setItem(CACHE_KEY, shown);
  } catch {
    // A full or refused storage only costs the pre-paint cache.
  }
}

export function syncWindowAppearance(family: ThemeFamily): void {
  try {
    void shellWindow.setTheme(family).catch(() => {});
  } catch {
    // No native window (tests, a plain browser).
  }
}

function syncWindowBackground(theme: ThemeFile): void {
  const bg = theme.colors.bg;
  if (typeof bg !== 'string') return;
  try {
    void windowSetBackgroundColor(bg).catch(() => {});
  } catch {
    // No native window.
  }
}

/** One typed property per colour token, so a value that is not a colour falls back to a colour. */
export function colorPropertyRules(): string {
  const base = BUILTIN_THEMES[DEFAULT_DARK_THEME].colors as Record<string, string | undefined>;
  return COLOR_TOKENS.map(
    (token) =>
      `@property --color-${token} { syntax: '<color>'; inherits: true; initial-value: ${base[token] ?? 'transparent'}; }`
  ).join('\n');
}

export function registerColorProperties(): void {
  if (typeof document === 'undefined' || document.getElementById(COLOR_PROPS_ID)) return;
  const style = document.createElement('style');
  style.id = COLOR_PROPS_ID;
  style.textContent = colorPropertyRules();
  document.head.appendChild(style);
}

function initialEffective(): string {
  moveLegacyCacheKey();
  try {
    const cached = storage()?.getItem(CACHE_KEY) ?? null;
    if (cached !== null && themeRegistry.has(cached)) return cached;
  } catch {
    // Fall through to the default.
  }
  return DEFAULT_DARK_THEME;
}

class ThemeManager {
  preference = $state<ThemePreference>({ mode: 'always-dark', lightTheme: 'vardeck-light', darkTheme: 'sage' });
  osPrefersDark = $state(true);
  effective = $state(initialEffective());
  private query: MediaQueryList | null = null;
  private listening = false;
  // The native window's theme and background: the last values sent, the theme still to send
  // while a hold lasts, and the hold (start-up keeps the window's restyling off the first screen).
  private sentFamily: ThemeFamily | null = null;
  private sentBackground: string | null = null;
  private windowTheme: ThemeFile | null = null;
  private windowHeld = false;

  /** The family of the theme on screen (an unregistered id shows the dark default). */
  get effectiveFamily(): ThemeFamily {
    return paintable(this.effective).appearance;
  }

  init = (preference: ThemePreference): void => {
    this.preference = { ...preference };
    if (!this.query && typeof window !== 'undefined' && typeof window.matchMedia === 'function') {
      try {
        this.query = window.matchMedia('(prefers-color-scheme: dark)');
      } catch {
        this.query = null;
      }
    }
    this.osPrefersDark = this.query ? this.query.matches : true;
    if (this.query && !this.listening) {
      this.listening = true;
      this.query.addEventListener('change', (event) => {
        this.osPrefersDark = event.matches;
        if (this.preference.mode === 'system') this.resolveAndApply();
      });
    }
    this.resolveAndApply();
  };

  setPreference = (preference: ThemePreference): void => {
    this.preference = { ...preference };
    this.resolveAndApply();
  };

  reapply = (): void => this.resolveAndApply();

  /** Shows a theme without committing it; null returns to the theme in force. */
  previewTokens = (theme: ThemeFile | null): void => {
    if (typeof document === 'undefined') return;
    if (theme) {
      paintVariables(theme);
      return;
    }
    paintVariables(paintable(this.effective));
    document.documentElement.setAttribute('data-theme', paintableId(this.effective));
  };

  /** The preference with the next mode; the caller stores it through the settings. */
  cycleMode = (): ThemePreference => ({ ...this.preference, mode: nextMode(this.preference.mode) });

  /**
   * Holds the native window's theme and background until `until` settles, then sends the last
   * wanted ones once. Each restyles the whole native window, on the loop that also draws the page.
   */
  holdWindowSync = (until: Promise<unknown>): void => {
    this.windowHeld = true;
    const release = () => {
      this.windowHeld = false;
      this.syncWindow();
    };
    void until.then(release, release);
  };

  private syncWindow(): void {
    const theme = this.windowTheme;
    if (this.windowHeld || !theme) return;
    if (theme.appearance !== this.sentFamily) {
      this.sentFamily = theme.appearance;
      syncWindowAppearance(theme.appearance);
    }
    const bg = typeof theme.colors.bg === 'string' ? theme.colors.bg : null;
    if (bg !== null && bg !== this.sentBackground) {
      this.sentBackground = bg;
      syncWindowBackground(theme);
    }
  }

  private resolveAndApply(): void {
    this.effective = resolveActiveTheme(this.preference, this.osPrefersDark);
    applyTheme(this.effective);
    this.windowTheme = paintable(this.effective);
    this.syncWindow();
  }
}

export const themeManager = new ThemeManager();

// The one owner of the user settings in memory. It reads settings.json once, brings older
// contents up to the current schema, hands the theme preference to the theme manager and writes
// the whole object back a quarter of a second after the last change.
import { settingsRead, settingsWrite } from '$lib/bridge/api';
import { DEFAULT_USER_SETTINGS, type ThemePreference, type UserSettings } from '$lib/bridge/types';

export type SettingsSection = 'general' | 'appearance' | 'typography' | 'mcp' | 'advanced' | 'whatsNew';
export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  'general',
  'appearance',
  'typography',
  'mcp',
  'advanced',
  'whatsNew'
];

export const PERSIST_DEBOUNCE_MS = 250;
export const SETTINGS_VERSION = 9;

export const DEFAULT_LIGHT_THEME = 'vardeck-light';
export const DEFAULT_DARK_THEME = 'vardeck-dark';
export const AUTO_FONT = 'auto';
export const DEFAULT_EDITOR_FONT_FAMILY = 'Geist';
export const DEFAULT_MONO_FONT_ID = 'geist-mono';

export const FONT_ID_TO_FAMILY: Readonly<Record<string, string>> = {
  geist: 'Geist',
  system: 'system-ui',
  serif: 'Charter',
  mono: 'Geist Mono'
};

const BUILT_IN_THEMES: Readonly<Record<string, 'light' | 'dark'>> = {
  'vardeck-light': 'light',
  terracotta: 'light',
  rose: 'light',
  amber: 'light',
  ink: 'light',
  plum: 'light',
  'vardeck-dark': 'dark',
  forest: 'dark',
  zelto: 'dark',
  sage: 'dark',
  terminal: 'dark',
  editor: 'dark'
};

export function builtInThemeFamily(id: string): 'light' | 'dark' | null {
  return Object.hasOwn(BUILT_IN_THEMES, id) ? BUILT_IN_THEMES[id] : null;
}

/**
 * What the store needs of the theme engine. Until the engine is plugged in, only the built-in
 * themes are known and nothing is painted.
 */
export interface ThemeHooks {
  /** The family of a registered theme id, or null when the id is not registered. */
  familyOf(id: string): 'light' | 'dark' | null;
  init(preference: ThemePreference): void;
  setPreference(preference: ThemePreference): void;
}

const builtInThemeHooks: ThemeHooks = {
  familyOf: builtInThemeFamily,
  init: () => {},
  setPreference: () => {}
};

type Loose = Record<string, unknown>;

const isObject = (value: unknown): value is Loose =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

const LEGACY_APPEARANCE_KEYS = ['theme', 'editorFont', 'editorFontSize', 'editorLineHeight'];
const OVERLAID_SECTIONS = ['editor', 'files', 'sidebar', 'privacy', 'meta', 'mcp', 'updates'] as const;

export interface MergeOptions {
  /**
   * False while the user themes are not registered yet: a slot naming an unknown id is kept
   * (it may be a user theme), and only a built-in theme of the wrong family is replaced.
   */
  userThemesKnown?: boolean;
}

function fixSlot(
  value: unknown,
  family: 'light' | 'dark',
  fallback: string,
  themes: ThemeHooks,
  userThemesKnown: boolean
): string {
  if (typeof value !== 'string') return fallback;
  const found = themes.familyOf(value);
  if (found === family) return value;
  if (found === null && !userThemesKnown) return value;
  return fallback;
}

export function preferenceOf(settings: UserSettings): ThemePreference {
  return {
    mode: settings.appearance.themeMode,
    lightTheme: settings.appearance.lightTheme,
    darkTheme: settings.appearance.darkTheme
  };
}

const samePreference = (a: ThemePreference, b: ThemePreference) =>
  a.mode === b.mode && a.lightTheme === b.lightTheme && a.darkTheme === b.darkTheme;

/** A complete settings object of the current version from a loaded one that may lack keys. */
export function mergeSettings(partial: unknown, themes: ThemeHooks, options: MergeOptions = {}): UserSettings {
  const userThemesKnown = options.userThemesKnown ?? true;
  const loaded: Loose = isObject(partial) ? partial : {};
  const loadedVersion = typeof loaded.version === 'number' ? loaded.version : 0;
  const a: Loose = isObject(loaded.appearance) ? loaded.appearance : {};

  const appearance: Loose = clone(DEFAULT_USER_SETTINGS.appearance) as unknown as Loose;
  for (const [key, value] of Object.entries(a)) {
    if (!LEGACY_APPEARANCE_KEYS.includes(key)) appearance[key] = value;
  }
  if (!('themeMode' in a) && typeof a.theme === 'string') {
    appearance.themeMode = 'system';
    appearance.lightTheme = DEFAULT_LIGHT_THEME;
    appearance.darkTheme = DEFAULT_DARK_THEME;
  }
  if (appearance.darkTheme === 'quivet') appearance.darkTheme = 'sage';
  appearance.lightTheme = fixSlot(appearance.lightTheme, 'light', DEFAULT_LIGHT_THEME, themes, userThemesKnown);
  appearance.darkTheme = fixSlot(appearance.darkTheme, 'dark', DEFAULT_DARK_THEME, themes, userThemesKnown);

  if (typeof appearance.editorContentWidth === 'number' && appearance.editorContentWidth > 100) {
    appearance.editorContentWidth = DEFAULT_USER_SETTINGS.appearance.editorContentWidth;
  }

  if ('editorFont' in a) {
    const id = a.editorFont;
    appearance.editorFontFamily =
      typeof id === 'string' && Object.hasOwn(FONT_ID_TO_FAMILY, id) ? FONT_ID_TO_FAMILY[id] : DEFAULT_EDITOR_FONT_FAMILY;
  }
  if ('editorFontSize' in a) appearance.editorBodyFontSize = a.editorFontSize;
  if ('editorLineHeight' in a) appearance.editorBodyLineHeight = a.editorLineHeight;

  const source: Loose = { ...DEFAULT_USER_SETTINGS.source, ...(isObject(loaded.source) ? loaded.source : {}) };

  if (loadedVersion < 7) {
    if (appearance.editorFontFamily === DEFAULT_EDITOR_FONT_FAMILY) appearance.editorFontFamily = AUTO_FONT;
    if (source.monoFont === DEFAULT_MONO_FONT_ID) source.monoFont = AUTO_FONT;
  }

  const result: Loose = { version: SETTINGS_VERSION, appearance, source };
  for (const section of OVERLAID_SECTIONS) {
    const own = loaded[section];
    result[section] = { ...clone(DEFAULT_USER_SETTINGS[section]), ...(isObject(own) ? own : {}) };
  }
  return result as unknown as UserSettings;
}

type Patch = Array<{ path: [string] | [string, string]; value: unknown }>;

/** The keys (one or two levels deep) whose values differ between two settings objects. */
function diffSettings(from: UserSettings, to: UserSettings): Patch {
  const patch: Patch = [];
  const a = from as unknown as Loose;
  const b = to as unknown as Loose;
  for (const key of new Set([...Object.keys(a), ...Object.keys(b)])) {
    if (key === 'version') continue;
    const before = a[key];
    const after = b[key];
    if (isObject(before) && isObject(after)) {
      for (const inner of new Set([...Object.keys(before), ...Object.keys(after)])) {
        if (JSON.stringify(before[inner]) !== JSON.stringify(after[inner])) {
          patch.push({ path: [key, inner], value: clone(after[inner]) });
        }
      }
    } else if (JSON.stringify(before) !== JSON.stringify(after)) {
      patch.push({ path: [key], value: clone(after) });
    }
  }
  return patch;
}

function applyPatch(base: UserSettings, patch: Patch): UserSettings {
  const out = clone(base) as unknown as Loose;
  for (const { path, value } of patch) {
    if (path.length === 1) {
      out[path[0]] = value;
    } else {
      const section = isObject(out[path[0]]) ? (out[path[0]] as Loose) : {};
      section[path[1]] = value;
      out[path[0]] = section;
    }
  }
  return out as unknown as UserSettings;
}

export class SettingsStore {
  current = $state<UserSettings>(clone(DEFAULT_USER_SETTINGS));
  isOpen = $state(false);
  activeSection = $state<SettingsSection>('general');

  // Observed, so that what waits for the load runs when it lands even if the settings did not change.
  private settled = $state(false);

  /** True once the first load has settled, whichever way it went. */
  get isLoaded(): boolean {
    return this.settled;
  }
  private loading: Promise<void> | null = null;
  private writeTimer: ReturnType<typeof setTimeout> | null = null;
  private pending: UserSettings | null = null;
  private queued: Patch = [];
  private themes: ThemeHooks = builtInThemeHooks;

  /** Plugs in the theme engine: which ids are registered, and where preferences go. */
  useThemes = (hooks: ThemeHooks): void => {
    this.themes = hooks;
  };

  mergeWithDefaults = (partial: unknown): UserSettings => mergeSettings(partial, this.themes);

  load = (): Promise<void> => {
    if (!this.loading) this.loading = this.runLoad();
    return this.loading;
  };

  /**
   * Shows the settings the entry page carries until the file's own load lands: the same
   * migration, and the theme painted at once. Nothing is written, and the store does not count
   * as loaded, so changes made meanwhile still go on top of what the load brings.
   */
  seed = (loaded: unknown): void => {
    if (this.settled) return;
    this.current = mergeSettings(loaded, this.themes, { userThemesKnown: false });
    try {
      this.themes.init(this.paintablePreference());
    } catch (error) {
      console.warn('[settings] theme manager failed to start', error);
    }
  };

  private async runLoad(): Promise<void> {
    let needsWrite = false;
    try {
      const loaded = (await settingsRead()) as unknown;
      const a = isObject(loaded) && isObject(loaded.appearance) ? loaded.appearance : {};
      const migrated = LEGACY_APPEARANCE_KEYS.some((key) => key in a);
      const version = isObject(loaded) && typeof loaded.version === 'number' ? loaded.version : 0;
      const next = mergeSettings(loaded, this.themes, { userThemesKnown: false });
      const normalised =
        (typeof a.lightTheme === 'string' && a.lightTheme !== next.appearance.lightTheme) ||
        (typeof a.darkTheme === 'string' && a.darkTheme !== next.appearance.darkTheme);
      // Settings already shown from the entry page stay the same object when the file says the
      // same, so nothing that reads them runs again (a sidebar rescan, a repaint).
      if (JSON.stringify(next) !== JSON.stringify($state.snapshot(this.current))) this.current = next;
      needsWrite = migrated || version < SETTINGS_VERSION || normalised;
    } catch (error) {
      console.warn('[settings] failed to load — using defaults', error);
      this.current = clone(DEFAULT_USER_SETTINGS);
      needsWrite = false;
    }
    // Changes made while the file was being read go on top of what it held, so a start-up
    // shortcut never stores the defaults over the user's file.
    if (this.queued.length > 0) {
      this.current = applyPatch(this.current, this.queued);
      this.queued = [];
      needsWrite = true;
    }
    this.settled = true;
    try {
      this.themes.init(this.paintablePreference());
    } catch (error) {
      console.warn('[settings] theme manager failed to start', error);
    }
    if (needsWrite) this.scheduleWrite();
  }

  /**
   * The preference to paint before the user themes are registered: a slot naming an id that is
   * not registered yet is painted with its family default meanwhile.
   */
  private paintablePreference(): ThemePreference {
    const preference = preferenceOf(this.current);
    return {
      mode: preference.mode,
      lightTheme: this.themes.familyOf(preference.lightTheme) === 'light' ? preference.lightTheme : DEFAULT_LIGHT_THEME,
      darkTheme: this.themes.familyOf(preference.darkTheme) === 'dark' ? preference.darkTheme : DEFAULT_DARK_THEME
    };
  }

  /**
   * Called once the user themes are registered: a slot that names no registered theme of its
   * family now takes the family default, and the correction is stored.
   */
  checkThemeSlots = (): void => {
    const appearance = this.current.appearance;
    const lightTheme = fixSlot(appearance.lightTheme, 'light', DEFAULT_LIGHT_THEME, this.themes, true);
    const darkTheme = fixSlot(appearance.darkTheme, 'dark', DEFAULT_DARK_THEME, this.themes, true);
    if (lightTheme === appearance.lightTheme && darkTheme === appearance.darkTheme) {
      this.themes.setPreference(preferenceOf(this.current));
      return;
    }
    this.set({ ...this.current, appearance: { ...appearance, lightTheme, darkTheme } });
  };

  set = (next: UserSettings): void => {
    const before = preferenceOf(this.current);
    if (!this.settled) {
      this.queued.push(...diffSettings(this.current, next));
      this.current = next;
      return;
    }
    this.current = next;
    this.scheduleWrite();
    const after = preferenceOf(next);
    if (!samePreference(before, after)) this.themes.setPreference(after);
  };

  setTheme = (preference: ThemePreference): void => {
    this.set({
      ...this.current,
      appearance: {
        ...this.current.appearance,
        themeMode: preference.mode,
        lightTheme: preference.lightTheme,
        darkTheme: preference.darkTheme
      }
    });
  };

  markChangelogSeen = (version: string): void => {
    if (this.current.meta.lastSeenChangelogVersion === version) return;
    this.set({ ...this.current, meta: { ...this.current.meta, lastSeenChangelogVersion: version } });
  };

  open = (section: SettingsSection = 'general'): void => {
    this.activeSection = section;
    this.isOpen = true;
  };

  close = (): void => {
    this.isOpen = false;
  };

  /** Writes a change still waiting for its quiet time now (the window is about to close). */
  flush = async (): Promise<void> => {
    if (this.writeTimer === null) return;
    clearTimeout(this.writeTimer);
    this.writeTimer = null;
    await this.writePending();
  };

  private scheduleWrite(): void {
    this.pending = this.current;
    if (this.writeTimer !== null) clearTimeout(this.writeTimer);
    this.writeTimer = setTimeout(() => {
      this.writeTimer = null;
      void this.writePending();
    }, PERSIST_DEBOUNCE_MS);
  }

  private async writePending(): Promise<void> {
    const snapshot = this.pending;
    this.pending = null;
    if (!snapshot) return;
    try {
      await settingsWrite($state.snapshot(snapshot) as UserSettings);
    } catch (error) {
      console.warn('[settings] failed to persist', error);
    }
  }
}

export const settingsStore = new SettingsStore();

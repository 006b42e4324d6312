import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_USER_SETTINGS, type UserSettings } from '$lib/bridge/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import { SettingsStore, type ThemeHooks } from './settings.svelte';

// What the native reader answers for a file that holds only the given sections.
function nativeFile(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  const base = JSON.parse(JSON.stringify(DEFAULT_USER_SETTINGS));
  base.appearance.themeMode = 'system';
  base.appearance.darkTheme = 'vardeck-dark';
  const out: Record<string, unknown> = { ...base };
  for (const [key, value] of Object.entries(overrides)) {
    out[key] =
      value && typeof value === 'object' && !Array.isArray(value) ? { ...(base[key] ?? {}), ...value } : value;
  }
  return out;
}

let fake: FakeBridge;
const writes = () => fake.calls.filter((c) => c.cmd === 'settings_write').map((c) => c.args.settings as UserSettings);

async function loaded(file: unknown, themes?: ThemeHooks): Promise<SettingsStore> {
  fake.on('settings_read', () => file);
  const store = new SettingsStore();
  if (themes) store.useThemes(themes);
  await store.load();
  return store;
}

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
});

describe('settings load and migrations', () => {
  it('reads once for every caller and writes nothing for a fresh install', async () => {
    fake.on('settings_read', () => nativeFile());
    const store = new SettingsStore();
    await Promise.all([store.load(), store.load(), store.load()]);
    expect(fake.commands().filter((c) => c === 'settings_read')).toHaveLength(1);
    expect(store.current.appearance).toMatchObject({
      themeMode: 'system',
      lightTheme: 'vardeck-light',
      darkTheme: 'vardeck-dark'
    });
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes()).toEqual([]);
  });

  it('keeps the interface defaults after a failed read and writes nothing until a change', async () => {
    fake.on('settings_read', () => {
      throw 'unknown path';
    });
    const failing = new SettingsStore();
    await failing.load();
    expect(failing.current).toEqual(DEFAULT_USER_SETTINGS);
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes()).toHaveLength(0);
    failing.markChangelogSeen('1.0.0');
    await vi.advanceTimersByTimeAsync(250);
    expect(writes()).toHaveLength(1);
  });

  // Each row: what the file holds, what the store ends with, and whether the load writes it back.
  it.each([
    ['version 8, nothing else', { version: 8 }, { version: 9 }, true],
    ['higher version', { version: 12 }, { version: 9 }, false],
    ['legacy theme key', { appearance: { theme: 'dark' } }, { appearance: { themeMode: 'system' } }, true],
    ['earlier id of sage', { appearance: { darkTheme: 'quivet' } }, { appearance: { darkTheme: 'sage' } }, true],
    ['light theme in dark slot', { appearance: { darkTheme: 'terracotta' } }, { appearance: { darkTheme: 'vardeck-dark' } }, true],
    ['width in pixels', { appearance: { editorContentWidth: 720 } }, { appearance: { editorContentWidth: 60 } }, false],
    ['width of 100', { appearance: { editorContentWidth: 100 } }, { appearance: { editorContentWidth: 100 } }, false],
    [
      'version 3 typography',
      { version: 3, appearance: { editorFont: 'serif', editorFontSize: 18, editorLineHeight: 1.7 } },
      { appearance: { editorFontFamily: 'Charter', editorBodyFontSize: 18, editorBodyLineHeight: 1.7 } },
      true
    ],
    ['version 3 geist font', { version: 3, appearance: { editorFont: 'geist' } }, { appearance: { editorFontFamily: 'auto' } }, true],
    ['version 3 unknown font', { version: 3, appearance: { editorFont: 'comic' } }, { appearance: { editorFontFamily: 'auto' } }, true],
    ['version 6 geist mono', { version: 6, source: { monoFont: 'geist-mono' } }, { source: { monoFont: 'auto' } }, true],
    ['version 6 other mono', { version: 6, source: { monoFont: 'fira-code' } }, { source: { monoFont: 'fira-code' } }, true],
    ['version 7 Geist', { version: 7, appearance: { editorFontFamily: 'Geist' } }, { appearance: { editorFontFamily: 'Geist' } }, true]
  ])('%s', async (_name, file, expected, written) => {
    const store = await loaded(nativeFile({ version: 9, ...file }));
    expect(store.current).toMatchObject(expected);
    await vi.advanceTimersByTimeAsync(250);
    expect(writes().length).toBe(written ? 1 : 0);
    if (written) {
      const stored = writes()[0] as unknown as { version: number; appearance: Record<string, unknown> };
      expect(stored.version).toBe(9);
      for (const legacy of ['theme', 'editorFont', 'editorFontSize', 'editorLineHeight']) {
        expect(stored.appearance).not.toHaveProperty(legacy);
      }
    }
  });

  it('keeps a version-3 body size changed after the upgrade', async () => {
    const store = await loaded(nativeFile({ version: 3, appearance: { editorFont: 'serif', editorFontSize: 18 } }));
    await vi.advanceTimersByTimeAsync(250);
    store.set({ ...store.current, appearance: { ...store.current.appearance, editorBodyFontSize: 20 } });
    await vi.advanceTimersByTimeAsync(250);
    const again = await loaded(writes().at(-1));
    expect(again.current.appearance.editorBodyFontSize).toBe(20);
    expect(again.current.appearance.editorFontFamily).toBe('Charter');
  });

  it('fills missing sections and keys from the interface defaults', () => {
    const merged = new SettingsStore().mergeWithDefaults({ editor: { spellCheck: false } });
    expect(merged.editor).toEqual({ autosaveDelayMs: 1500, spellCheck: false, openInSourceMode: false });
    expect(merged.files).toEqual(DEFAULT_USER_SETTINGS.files);
    expect(merged.appearance.darkTheme).toBe('sage');
  });
});

describe('theme slots naming user themes', () => {
  const registry = new Map<string, 'light' | 'dark'>([
    ['vardeck-light', 'light'],
    ['vardeck-dark', 'dark'],
    ['sage', 'dark']
  ]);
  const hooks = () => ({
    familyOf: (id: string) => registry.get(id) ?? null,
    init: vi.fn(),
    setPreference: vi.fn()
  });

  it('keeps an unknown slot through start-up and checks it once user themes are registered', async () => {
    const themes = hooks();
    const store = await loaded(nativeFile({ appearance: { lightTheme: 'cocoa', darkTheme: 'midnight' } }), themes);
    expect(themes.init).toHaveBeenCalledWith({ mode: 'system', lightTheme: 'vardeck-light', darkTheme: 'vardeck-dark' });
    expect(store.current.appearance).toMatchObject({ lightTheme: 'cocoa', darkTheme: 'midnight' });
    await vi.advanceTimersByTimeAsync(250);
    expect(writes()).toHaveLength(0);

    registry.set('midnight', 'dark');
    store.checkThemeSlots();
    expect(store.current.appearance).toMatchObject({ lightTheme: 'vardeck-light', darkTheme: 'midnight' });
    expect(themes.setPreference).toHaveBeenLastCalledWith({ mode: 'system', lightTheme: 'vardeck-light', darkTheme: 'midnight' });
    await vi.advanceTimersByTimeAsync(250);
    expect(writes()).toHaveLength(1);
    expect(writes()[0].appearance.lightTheme).toBe('vardeck-light');
    registry.delete('midnight');
  });

  it('re-applies without writing when every slot is registered', async () => {
    const themes = hooks();
    const store = await loaded(nativeFile(), themes);
    store.checkThemeSlots();
    expect(themes.setPreference).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(250);
    expect(writes()).toHaveLength(0);
  });
});

describe('settings changes', () => {
  it('writes one burst once, 250 ms after the last change, with the last object', async () => {
    const store = await loaded(nativeFile());
    for (let size = 10; size < 20; size++) {
      if (size > 10) await vi.advanceTimersByTimeAsync(10);
      store.set({ ...store.current, appearance: { ...store.current.appearance, editorBodyFontSize: size } });
    }
    await vi.advanceTimersByTimeAsync(249);
    expect(writes()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes()).toHaveLength(1);
    expect(writes()[0].appearance.editorBodyFontSize).toBe(19);
  });

  it('tells the theme manager only of a changed preference, and skips an unchanged changelog mark', async () => {
    const themes = { familyOf: (id: string) => (id.endsWith('dark') || id === 'sage' ? 'dark' : 'light') as 'light' | 'dark', init: vi.fn(), setPreference: vi.fn() };
    const store = await loaded(nativeFile({ meta: { lastSeenChangelogVersion: '1.2.0' } }), themes);
    store.setTheme({ mode: 'system', lightTheme: 'vardeck-light', darkTheme: 'vardeck-dark' });
    expect(themes.setPreference).not.toHaveBeenCalled();
    store.setTheme({ mode: 'always-dark', lightTheme: 'vardeck-light', darkTheme: 'sage' });
    expect(themes.setPreference).toHaveBeenCalledWith({ mode: 'always-dark', lightTheme: 'vardeck-light', darkTheme: 'sage' });
    await vi.advanceTimersByTimeAsync(250);
    expect(writes()).toHaveLength(1);
    store.markChangelogSeen('1.2.0');
    await vi.advanceTimersByTimeAsync(250);
    expect(writes()).toHaveLength(1);
  });

  it('logs a failed write and keeps the settings in memory', async () => {
    const store = await loaded(nativeFile());
    fake.on('settings_write', () => {
      throw 'disk full';
    });
    store.markChangelogSeen('2.0.0');
    await vi.advanceTimersByTimeAsync(250);
    expect(console.warn).toHaveBeenCalledWith('[settings] failed to persist', 'disk full');
    expect(store.current.meta.lastSeenChangelogVersion).toBe('2.0.0');
  });

  it('applies a change made during the load on top of the file, never the defaults', async () => {
    let answer!: (value: unknown) => void;
    fake.on('settings_read', () => new Promise((resolve) => (answer = resolve)));
    const store = new SettingsStore();
    const loading = store.load();
    store.set({ ...store.current, appearance: { ...store.current.appearance, editorTypoScale: 1.1 } });
    await vi.advanceTimersByTimeAsync(500);
    expect(writes()).toHaveLength(0);

    answer(nativeFile({ appearance: { editorBodyFontSize: 21 }, mcp: { enabled: true } }));
    await loading;
    expect(store.current.appearance).toMatchObject({ editorTypoScale: 1.1, editorBodyFontSize: 21, themeMode: 'system' });
    await vi.advanceTimersByTimeAsync(250);
    expect(writes()).toHaveLength(1);
    expect(writes()[0]).toMatchObject({ mcp: { enabled: true }, appearance: { editorTypoScale: 1.1, editorBodyFontSize: 21 } });
  });

  it('flushes a pending write at once when asked, and only once', async () => {
    const store = await loaded(nativeFile());
    store.markChangelogSeen('3.0.0');
    await store.flush();
    expect(writes()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    await store.flush();
    expect(writes()).toHaveLength(1);
  });

  it('opens on a section and keeps it when closed', () => {
    const store = new SettingsStore();
    store.open();
    expect([store.isOpen, store.activeSection]).toEqual([true, 'general']);
    store.open('typography');
    store.close();
    expect([store.isOpen, store.activeSection]).toEqual([false, 'typography']);
  });
});

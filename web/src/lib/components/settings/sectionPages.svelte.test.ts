import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { DEFAULT_USER_SETTINGS, type UserSettings } from '$lib/bridge/types';
import { i18n } from '$lib/i18n';
import { settingsStore } from '$lib/stores/settings.svelte';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import SettingsAdvanced from './SettingsAdvanced.svelte';
import SettingsGeneral from './SettingsGeneral.svelte';
import SettingsTypography from './SettingsTypography.svelte';
import { cleanAssetsDir } from '$lib/settings/generalPage';
import { clampField, formatField, READING_FIELDS } from '$lib/settings/typographyPage';

let bridge: FakeBridge;
const fresh = (): UserSettings => JSON.parse(JSON.stringify(DEFAULT_USER_SETTINGS));

beforeEach(() => {
  i18n.locale = 'en';
  bridge = installFakeBridge();
  settingsStore.current = fresh();
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

describe('General page', () => {
  it.each([
    ['/assets', 'assets'],
    ['../img', 'img'],
    ['img/2024', 'img2024'],
    ['C:\\pics', 'C:pics'],
    ['  .hidden  ', 'hidden'],
    ['...', 'assets'],
    [' . ', 'assets'],
    ['', 'assets'],
    ['my images', 'my images']
  ])('the images folder %j is stored as %j', (typed, stored) => {
    expect(cleanAssetsDir(typed)).toBe(stored);
  });

  it('stores the cleaned images folder on commit, and each control changes only its key', async () => {
    render(SettingsGeneral);
    const field = screen.getByRole('textbox', { name: 'Images folder' }) as HTMLInputElement;
    await fireEvent.input(field, { target: { value: '../img' } });
    expect(settingsStore.current.files.assetsDir).toBe('assets');
    await fireEvent.change(field, { target: { value: '../img' } });
    expect(settingsStore.current.files.assetsDir).toBe('img');
    expect(field.value).toBe('img');

    await fireEvent.click(screen.getByRole('switch', { name: 'Spell check' }));
    await fireEvent.click(screen.getByRole('radio', { name: 'Bottom' }));
    await fireEvent.click(screen.getByRole('radio', { name: 'Vault root' }));
    const expected = fresh();
    expected.files.assetsDir = 'img';
    expected.editor.spellCheck = false;
    expected.appearance.editorFloatingBarPosition = 'bottom';
    expected.files.assetsLocation = 'vaultRoot';
    expect(settingsStore.current).toEqual(expected);
  });

  it('switches the interface language at once without touching the settings', async () => {
    render(SettingsGeneral);
    await fireEvent.click(screen.getByRole('radio', { name: 'Français' }));
    expect(i18n.locale).toBe('fr');
    await screen.findByText('Correction orthographique');
    expect(screen.getByRole('radio', { name: 'Français' }).getAttribute('aria-checked')).toBe('true');
    expect(settingsStore.current).toEqual(fresh());
  });
});

describe('Typography page', () => {
  const [body, leading, width] = READING_FIELDS;
  const fields = { body, leading, width };

  it.each([
    ['body', '40', 22, '22'],
    ['body', '8', 12, '12'],
    ['body', '', 12, '12'],
    ['body', 'abc', 12, '12'],
    ['body', '15.5', 16, '16'],
    ['body', '15.4', 15, '15'],
    ['width', '31', 31, '31'],
    ['leading', '3', 2, '2.00'],
    ['leading', '1.234', 1.234, '1.23'],
    ['leading', '', 1, '1.00']
  ] as const)('%s: %j stores %j and shows %j', (name, typed, stored, shown) => {
    const spec = fields[name];
    const value = clampField(spec, typed);
    expect(value).toBe(stored);
    expect(formatField(spec, value)).toBe(shown);
  });

  it('commits a clamped whole number and shows it', async () => {
    bridge.on('list_system_fonts', () => ['DejaVu Sans', 'Geist']);
    render(SettingsTypography);
    const field = screen.getByRole('spinbutton', { name: 'Body size (px)' }) as HTMLInputElement;
    await fireEvent.change(field, { target: { value: '40' } });
    expect(settingsStore.current.appearance.editorBodyFontSize).toBe(22);
    expect(field.value).toBe('22');
    await fireEvent.change(field, { target: { value: '40' } });
    expect(field.value).toBe('22');
    expect(settingsStore.current.appearance.editorContentWidth).toBe(60);
  });

  it('offers Geist and the stored "auto" as not found when the font list fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.on('list_system_fonts', () => {
      throw 'fontconfig unavailable';
    });
    render(SettingsTypography);
    const list = screen.getByRole('combobox', { name: 'Editor font' }) as HTMLSelectElement;
    expect(list.disabled).toBe(true);
    await waitFor(() => expect(list.disabled).toBe(false));
    expect([...list.options].map((option) => option.textContent?.trim())).toEqual(['auto (not found)', 'Geist']);
    expect(list.value).toBe('auto');
    expect(warn).toHaveBeenCalledWith('[settings] failed to load system fonts', 'fontconfig unavailable');

    await fireEvent.change(list, { target: { value: 'Geist' } });
    expect(settingsStore.current.appearance.editorFontFamily).toBe('Geist');
    warn.mockRestore();
  });

  it('stores a monospace choice and draws the preview in its stack', async () => {
    bridge.on('list_system_fonts', () => []);
    const { container } = render(SettingsTypography);
    const preview = container.querySelector('[data-mono-preview]') as HTMLElement;
    expect(preview.style.fontFamily).toContain('Geist Mono Variable');
    expect(screen.getAllByRole('radio').filter((radio) => radio.getAttribute('aria-checked') === 'true')).toHaveLength(0);
    await fireEvent.click(screen.getByRole('radio', { name: 'JetBrains Mono' }));
    expect(settingsStore.current.source.monoFont).toBe('jetbrains-mono');
    expect(screen.getByRole('radio', { name: 'JetBrains Mono' }).getAttribute('aria-checked')).toBe('true');
    expect(preview.style.fontFamily).toContain('JetBrains Mono');
  });
});

describe('Advanced page', () => {
  const exportButton = () => screen.getByRole('button', { name: 'Export…' }) as HTMLButtonElement;
  const importButton = () => screen.getByRole('button', { name: 'Import…' }) as HTMLButtonElement;

  beforeEach(() => {
    bridge.on('plugin:app|version', () => '0.2.0');
  });

  it('leaves no status and enables both buttons again when a dialog is cancelled', async () => {
    bridge.on('plugin:dialog|save', () => null).on('plugin:dialog|open', () => ['/a.json', '/b.json']);
    render(SettingsAdvanced);
    await fireEvent.click(exportButton());
    await fireEvent.click(importButton());
    await waitFor(() => expect(bridge.commands().filter((cmd) => cmd.startsWith('plugin:dialog'))).toHaveLength(2));
    await waitFor(() => expect(exportButton().disabled).toBe(false));
    expect(importButton().disabled).toBe(false);
    expect(screen.queryByRole('status')).toBeNull();
    expect(bridge.commands()).not.toContain('settings_export');
    expect(bridge.commands()).not.toContain('settings_import');
  });

  it('exports the settings held in memory, once for a double press, and the success goes away after 4 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    bridge.on('plugin:dialog|save', () => '/tmp/out.json');
    render(SettingsAdvanced);
    settingsStore.current = { ...fresh(), editor: { ...fresh().editor, spellCheck: false } };
    exportButton().click();
    exportButton().click();
    const status = await screen.findByRole('status');
    expect(status.textContent?.trim()).toBe('Settings exported.');
    const dialogs = bridge.calls.filter((call) => call.cmd === 'plugin:dialog|save');
    expect(dialogs).toHaveLength(1);
    expect(dialogs[0].args).toEqual({
      options: { title: 'Export Quivet settings', defaultPath: 'quivet-settings.json', filters: [{ name: 'JSON', extensions: ['json'] }] }
    });
    const exported = bridge.calls.find((call) => call.cmd === 'settings_export')!;
    expect(exported.args.targetPath).toBe('/tmp/out.json');
    expect((exported.args.settings as UserSettings).editor.spellCheck).toBe(false);

    vi.advanceTimersByTime(3999);
    await Promise.resolve();
    expect(screen.queryByRole('status')).not.toBeNull();
    vi.advanceTimersByTime(1);
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
  });

  it('keeps the settings and an error that stays when the import is refused', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    bridge
      .on('plugin:dialog|open', () => '/tmp/in.json')
      .on('settings_import', () => {
        throw 'Invalid settings JSON: missing field `files` at line 1 column 20';
      });
    render(SettingsAdvanced);
    const before = settingsStore.current;
    await fireEvent.click(importButton());
    const alert = await screen.findByRole('alert');
    expect(alert.textContent?.trim()).toBe('Import failed: Invalid settings JSON: missing field `files` at line 1 column 20');
    expect(settingsStore.current).toBe(before);
    vi.advanceTimersByTime(10000);
    expect(screen.queryByRole('alert')).not.toBeNull();
  });

  it('migrates an imported file of an older version before applying it', async () => {
    const old = fresh() as unknown as { version: number; appearance: Record<string, unknown>; source: Record<string, unknown> };
    old.version = 3;
    old.appearance.editorFont = 'serif';
    old.appearance.editorFontSize = 18;
    old.appearance.darkTheme = 'quivet';
    old.source.monoFont = 'geist-mono';
    bridge.on('plugin:dialog|open', () => '/tmp/in.json').on('settings_import', () => old);
    render(SettingsAdvanced);
    await fireEvent.click(importButton());
    expect((await screen.findByRole('status')).textContent?.trim()).toBe('Settings imported and applied.');
    const applied = settingsStore.current;
    expect(applied.version).toBe(9);
    expect(applied.appearance.editorFontFamily).toBe('Charter');
    expect(applied.appearance.editorBodyFontSize).toBe(18);
    expect(applied.appearance.darkTheme).toBe('sage');
    expect(applied.source.monoFont).toBe('auto');
    expect('editorFont' in applied.appearance).toBe(false);
  });

  it('says why the configuration folder did not open, in the language of the interface', async () => {
    i18n.locale = 'fr';
    bridge.on('settings_config_folder_reveal', () => {
      throw 'no file manager';
    });
    render(SettingsAdvanced);
    await fireEvent.click(screen.getByRole('button', { name: 'Ouvrir' }));
    expect((await screen.findByRole('alert')).textContent?.trim()).toBe("Impossible d'ouvrir le dossier\u202f: no file manager");
  });

  it('shows the version once known, and "?" when it cannot be read', async () => {
    const { container, unmount } = render(SettingsAdvanced);
    await waitFor(() => expect(container.querySelector('[data-app-version]')!.textContent).toBe('Quivet v0.2.0'));
    unmount();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.on('plugin:app|version', () => {
      throw 'no context';
    });
    const second = render(SettingsAdvanced);
    await waitFor(() => expect(second.container.querySelector('[data-app-version]')!.textContent).toBe('Quivet v?'));
    expect(warn).toHaveBeenCalledWith('[settings.advanced] app_version failed', 'no context');
    warn.mockRestore();
  });

  it('switches crash reports and the beta channel in the settings', async () => {
    render(SettingsAdvanced);
    await fireEvent.click(screen.getByRole('switch', { name: 'Crash reports' }));
    await fireEvent.click(screen.getByRole('switch', { name: 'Receive beta updates' }));
    expect(settingsStore.current.privacy.crashReporting).toBe(false);
    expect(settingsStore.current.updates.betaChannel).toBe(true);
  });
});

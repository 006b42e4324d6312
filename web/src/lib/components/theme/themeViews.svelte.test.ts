import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { i18n } from '$lib/i18n';
import { settingsStore } from '$lib/stores/settings.svelte';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import { BUILTIN_THEMES } from '$lib/theming/builtins';
import '$lib/theming/engine';
import { themeManager } from '$lib/theming/manager.svelte';
import { themeRegistry } from '$lib/theming/registry.svelte';
import SettingsAppearance from '$lib/components/settings/SettingsAppearance.svelte';
import ThemePanel from './ThemePanel.svelte';

let bridge: FakeBridge;
/** The themes folder as the fake native side keeps it. */
let files: Map<string, string>;

beforeEach(() => {
  i18n.locale = 'en';
  files = new Map();
  bridge = installFakeBridge()
    .on('list_user_themes', () => [...files].map(([id, json]) => ({ id, json })))
    .on('write_user_theme', (args) => void files.set(args.id as string, args.json as string))
    .on('delete_user_theme', (args) => void files.delete(args.id as string));
  themeRegistry.setUserThemes([]);
  settingsStore.current = {
    ...settingsStore.current,
    appearance: { ...settingsStore.current.appearance, themeMode: 'always-dark', lightTheme: 'vardeck-light', darkTheme: 'sage' }
  };
  themeManager.init({ mode: 'always-dark', lightTheme: 'vardeck-light', darkTheme: 'sage' });
});

afterEach(() => {
  removeFakeBridge();
  themeRegistry.setUserThemes([]);
});

const accentField = () => document.querySelector('[data-swatch="accent"] input') as HTMLInputElement;
const editorState = () => document.querySelector('[data-editor-state]')?.getAttribute('data-editor-state');

describe('appearance page', () => {
  it('previews a typed colour only once it is valid, saves an edit of Sage under its id, and Reset removes it', async () => {
    render(SettingsAppearance);
    await screen.findByText('Sage', { selector: 'strong' });
    await fireEvent.input(accentField(), { target: { value: '#12' } });
    expect(document.documentElement.style.getPropertyValue('--color-accent')).toBe('#82b89a');
    await fireEvent.input(accentField(), { target: { value: '#123' } });
    expect(document.documentElement.style.getPropertyValue('--color-accent')).toBe('#123');
    await fireEvent.change(accentField());
    await waitFor(() => expect(files.has('sage')).toBe(true));
    expect(JSON.parse(files.get('sage')!)).toMatchObject({ id: 'sage', name: 'Sage', colors: { accent: '#123', bg: '#1d1f22' } });
    await waitFor(() => expect(editorState()).toBe('modified'));
    expect(localStorage.getItem('quivet.theme.cache')).toBe('sage');

    await fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    await waitFor(() => expect(files.has('sage')).toBe(false));
    await waitFor(() => expect(editorState()).toBe('clean'));
    expect(document.documentElement.style.getPropertyValue('--color-accent')).toBe('#82b89a');
  });

  it('refuses an invalid draft and never names another file from the JSON view', async () => {
    render(SettingsAppearance);
    await screen.findByText('Sage', { selector: 'strong' });
    await fireEvent.input(accentField(), { target: { value: 'url(x)' } });
    await fireEvent.change(accentField());
    await fireEvent.click(screen.getByRole('button', { name: 'Edit as JSON' }));
    const area = document.querySelector('textarea') as HTMLTextAreaElement;
    await fireEvent.input(area, { target: { value: '{ nope' } });
    screen.getByText('Invalid JSON — keeping the last valid colors.');
    const edited = { ...BUILTIN_THEMES.sage, id: 'forest', colors: { ...BUILTIN_THEMES.sage.colors, accent: '#abcdef' } };
    await fireEvent.input(area, { target: { value: JSON.stringify(edited) } });
    await waitFor(() => expect(files.has('sage')).toBe(true));
    expect([...files.keys()]).toEqual(['sage']);
    expect(JSON.parse(files.get('sage')!).colors.accent).toBe('#abcdef');
  });

  it('makes numbered copies with New theme, selects the copy and renames it', async () => {
    render(SettingsAppearance);
    await fireEvent.click(await screen.findByRole('button', { name: 'New theme' }));
    await waitFor(() => expect(settingsStore.current.appearance.darkTheme).toBe('sage-copy'));
    let rename = (await screen.findByRole('textbox', { name: 'Rename theme' })) as HTMLInputElement;
    expect(rename.value).toBe('Sage copy');
    await fireEvent.blur(rename);
    await fireEvent.click(document.querySelector('[data-theme-card="sage"]')!);
    await fireEvent.click(screen.getByRole('button', { name: 'New theme' }));
    await waitFor(() => expect(settingsStore.current.appearance.darkTheme).toBe('sage-copy-2'));
    expect(JSON.parse(files.get('sage-copy-2')!).name).toBe('Sage copy');
    rename = (await screen.findByRole('textbox', { name: 'Rename theme' })) as HTMLInputElement;
    await fireEvent.input(rename, { target: { value: '  Moss  ' } });
    await fireEvent.keyDown(rename, { key: 'Enter' });
    await fireEvent.blur(rename);
    await waitFor(() => expect(JSON.parse(files.get('sage-copy-2')!).name).toBe('Moss'));
  });

  it('configures the other slot without changing the mode', async () => {
    render(SettingsAppearance);
    await fireEvent.click(await screen.findByRole('radio', { name: 'Light' }));
    await fireEvent.click(document.querySelector('[data-theme-card="ink"]')!);
    expect(settingsStore.current.appearance).toMatchObject({ themeMode: 'always-dark', lightTheme: 'ink', darkTheme: 'sage' });
    expect(themeManager.effective).toBe('sage');
  });
});

describe('theme panel', () => {
  it('filters the family on screen, and deleting the selected user theme shows the dark default', async () => {
    files.set('sapphire', JSON.stringify({ format: 1, id: 'sapphire', name: 'Sapphire', appearance: 'dark', colors: { bg: '#001133' } }));
    const { reloadUserThemes } = await import('$lib/theming/engine');
    await reloadUserThemes();
    const preference = { mode: 'always-dark' as const, lightTheme: 'vardeck-light', darkTheme: 'sapphire' };
    settingsStore.setTheme(preference);
    themeManager.setPreference(preference);
    expect(document.documentElement.getAttribute('data-theme')).toBe('sapphire');
    render(ThemePanel);
    await fireEvent.input(screen.getByPlaceholderText('Filter…'), { target: { value: 'SA' } });
    const rows = () => [...document.querySelectorAll('[data-theme-row]')].map((row) => row.getAttribute('data-theme-row'));
    expect(rows()).toEqual(['sage', 'sapphire']);
    await fireEvent.click(screen.getAllByRole('button', { name: 'Delete' })[0]);
    await waitFor(() => expect(rows()).toEqual(['sage']));
    expect(document.querySelector('.selected')).toBeNull();
    expect(document.documentElement.getAttribute('data-theme')).toBe('vardeck-dark');
    expect(bridge.commands()).toContain('delete_user_theme');
  });
});

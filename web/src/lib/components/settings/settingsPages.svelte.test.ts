import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { i18n, t } from '$lib/i18n';
import { settingsStore } from '$lib/stores/settings.svelte';
import { toast } from '$lib/stores/toast.svelte';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import SettingsMcp from './SettingsMcp.svelte';
import SettingsPage from './SettingsPage.svelte';
import { openSettings, searchSettings, SETTINGS_SEARCH_INDEX } from '$lib/settings/sections';

let bridge: FakeBridge;

beforeEach(() => {
  i18n.locale = 'en';
  bridge = installFakeBridge()
    .on('mcp_status', () => null)
    .on('cli_status', () => 'unsupported')
    .on('skill_status', () => [
      { id: 'claude-code', detected: true, installed: false, blocked: null },
      { id: 'cursor', detected: true, installed: false, blocked: 'conflictNotOwned' }
    ])
    .on('desktop_extension_status', () => false);
  settingsStore.current = { ...settingsStore.current, mcp: { enabled: false, allowWrite: false } };
});

afterEach(() => {
  removeFakeBridge();
  settingsStore.close();
  toast.toasts = [];
});

const accessSwitch = () => screen.getByRole('switch', { name: /Turn on agent access/ });

describe('Agent access page', () => {
  it('starts the server, then records access as on and shows the rows', async () => {
    bridge.on('mcp_start', () => ({ port: 4100, token: 'secret' }));
    render(SettingsMcp);
    await waitFor(() => expect(bridge.commands()).toContain('desktop_extension_status'));
    expect(bridge.commands()).toEqual(['mcp_status', 'cli_status', 'skill_status', 'desktop_extension_status']);
    expect(accessSwitch().getAttribute('aria-checked')).toBe('false');
    expect(screen.getAllByText('Turn on agent access first.')).toHaveLength(1);
    expect((screen.getByText('Install skill') as HTMLButtonElement).disabled).toBe(true);

    await fireEvent.click(accessSwitch());
    await fireEvent.click(accessSwitch());
    await waitFor(() => expect(accessSwitch().getAttribute('aria-checked')).toBe('true'));
    expect(bridge.commands().filter((cmd) => cmd === 'mcp_start')).toHaveLength(1);
    expect(settingsStore.current.mcp.enabled).toBe(true);
    await screen.findByText('Not available on this platform');
    screen.getByText('Detected: Claude Code, Cursor (file not managed by Quivet)');
    expect((screen.getByText('Install skill') as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByText('Install CLI')).toBeNull();
  });

  it('keeps access off and says why when the server cannot start', async () => {
    bridge.on('mcp_start', () => {
      throw 'no free port';
    });
    render(SettingsMcp);
    await waitFor(() => expect(bridge.commands()).toContain('desktop_extension_status'));
    await fireEvent.click(accessSwitch());
    await waitFor(() => expect(toast.toasts.map((entry) => entry.message)).toEqual(['Could not turn on agent access: no free port']));
    expect(accessSwitch().getAttribute('aria-checked')).toBe('false');
    expect(settingsStore.current.mcp.enabled).toBe(false);
  });

  it('switches writing in the settings whether access is on or off', async () => {
    render(SettingsMcp);
    await fireEvent.click(screen.getByText('Advanced'));
    await fireEvent.click(screen.getByRole('switch', { name: 'Allow AI to modify my files' }));
    expect(settingsStore.current.mcp.allowWrite).toBe(true);
  });
});

describe('settings page frame', () => {
  it('searches the sections, empties the search with Escape, then closes', async () => {
    render(SettingsPage);
    openSettings('general');
    const field = (await screen.findByRole('searchbox', { name: 'Search settings' })) as HTMLInputElement;
    await screen.findByRole('switch', { name: 'Spell check' });

    await fireEvent.input(field, { target: { value: 'zzz' } });
    screen.getByText('No setting found');
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(field.value).toBe('');
    expect(settingsStore.isOpen).toBe(true);

    await fireEvent.input(field, { target: { value: ' CLAUDE code ' } });
    await fireEvent.click(document.querySelector('button.result')!);
    expect(field.value).toBe('');
    expect(settingsStore.activeSection).toBe('mcp');
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(settingsStore.isOpen).toBe(false);
  });

  it('shows a newly chosen section from its top', async () => {
    bridge.on('list_system_fonts', () => []);
    render(SettingsPage);
    openSettings('general');
    const content = (await screen.findByRole('switch', { name: 'Spell check' })).closest('.content') as HTMLElement;
    content.scrollTop = 400;
    await fireEvent.click(screen.getByRole('button', { name: 'Typography' }));
    await screen.findByRole('spinbutton', { name: 'Body size (px)' });
    expect(content.scrollTop).toBe(0);
  });

  it('opens on General with Ctrl+, whatever section was seen last', async () => {
    render(SettingsPage);
    settingsStore.activeSection = 'advanced';
    await fireEvent.keyDown(window, { key: ',', ctrlKey: true, shiftKey: true });
    expect(settingsStore.isOpen).toBe(false);
    await fireEvent.keyDown(window, { key: ',', ctrlKey: true });
    expect(settingsStore.isOpen).toBe(true);
    expect(settingsStore.activeSection).toBe('general');
  });

  it('reopens from the launch screen on the section seen last', () => {
    settingsStore.open('mcp');
    settingsStore.close();
    openSettings();
    expect(settingsStore.isOpen).toBe(true);
    expect(settingsStore.activeSection).toBe('mcp');
  });

  it.each([
    ['en', ' Export ', [['advanced', ['Export settings']]]],
    ['fr', ' Export ', [['advanced', ['Exporter les réglages']]]],
    ['en', 'git', [['general', ['Detect external changes']]]],
    ['en', 'langue', [['general', ['Interface language']]]],
    ['en', 'interface language', [['general', ['Interface language']]]],
    ['en', "Langue de l'interface", []],
    ['fr', 'Police', [['typography', ["Police de l'éditeur", 'Police pour le code et le mode source']]]],
    ['en', 'heading', [['typography', ['H1 size (px)', 'H2 size (px)', 'H3 size (px)', 'Heading line height', 'Space above headings (px)']]]],
    ['en', 'json', [['advanced', ['Export settings', 'Import settings']]]],
    ['en', 'terminal', [['mcp', ['Agent access']]]],
    ['en', 'font size', []],
    ['en', 'theme', [['appearance', ['Theme']]]],
    ['fr', 'sombre', [['appearance', ['Thème']]]],
    ['en', '   ', null]
  ] as const)('in %s, the search for %j finds %j', (locale, query, expected) => {
    i18n.locale = locale;
    const found = searchSettings(query, (key) => t(key));
    const shown = found?.map((group) => [group.section, group.entries.map((entry) => t(entry.labelKey))]) ?? null;
    expect(shown).toEqual(expected);
  });

  it('groups results in rail order, and the index covers every section but What\'s new', () => {
    const sections = SETTINGS_SEARCH_INDEX.map((entry) => entry.section);
    expect([...new Set(sections)]).toEqual(['general', 'appearance', 'typography', 'mcp', 'advanced']);
    expect(SETTINGS_SEARCH_INDEX).toHaveLength(26);
  });
});

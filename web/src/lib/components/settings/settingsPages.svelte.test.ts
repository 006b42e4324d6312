import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { i18n } from '$lib/i18n';
import { settingsStore } from '$lib/stores/settings.svelte';
import { toast } from '$lib/stores/toast.svelte';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import SettingsMcp from './SettingsMcp.svelte';
import SettingsPage from './SettingsPage.svelte';
import { openSettings, searchSettings } from './sections';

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
    openSettings('mcp');
    const field = (await screen.findByRole('searchbox', { name: 'Search settings' })) as HTMLInputElement;
    await screen.findByRole('switch', { name: /Turn on agent access/ });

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

  it('reopens from the launch screen on the section seen last', () => {
    settingsStore.open('mcp');
    settingsStore.close();
    openSettings();
    expect(settingsStore.isOpen).toBe(true);
    expect(settingsStore.activeSection).toBe('mcp');
  });

  it.each([
    ['terminal', 1],
    ['Agent access', 1],
    ['Accès agent', 0],
    ['font size', 0],
    ['   ', null]
  ])('the search for %j finds %s sections', (query, count) => {
    const found = searchSettings(query, (key) => (key === 'settings.mcp.label' ? 'Agent access' : key));
    expect(found === null ? null : found.length).toBe(count);
  });
});

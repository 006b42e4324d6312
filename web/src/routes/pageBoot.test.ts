import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_USER_SETTINGS } from '$lib/bridge/types';
import { BOOT_STATE_ID } from '$lib/page/bootState';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';

// The first screen from the state the entry page carries, before any bridge answer. Each test
// loads the page and its stores afresh, so that the stores' single instances start empty.

const config = {
  version: 1,
  vaults: [{ id: 'a', name: 'Notes </script>', path: '/notes', mode: 'edit', color: '#A78BFA' }],
  lastOpenedFile: { vaultId: 'a', relativePath: 'n.md' },
  settings: { autoSaveDelayMs: 1500, theme: 'system' },
  vaultStates: {}
};
const settings = {
  ...DEFAULT_USER_SETTINGS,
  appearance: { ...DEFAULT_USER_SETTINGS.appearance, themeMode: 'always-dark', darkTheme: 'night-owl' }
};
const userTheme = {
  name: 'Night owl',
  format: 1,
  appearance: 'dark',
  colors: { bg: '#010203', accent: '#aabbcc' }
};

function carryBootState(text: string) {
  const element = document.createElement('script');
  element.type = 'application/json';
  element.id = BOOT_STATE_ID;
  element.textContent = text;
  document.head.append(element);
}

afterEach(async () => {
  (await import('@testing-library/svelte')).cleanup();
  document.getElementById(BOOT_STATE_ID)?.remove();
  removeFakeBridge();
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});

// A bridge that holds the three start-up answers until the test lets them go.
async function mountPage(startConfig: object = config) {
  vi.resetModules();
  const held: Array<() => void> = [];
  const hold = (value: unknown) => () => new Promise((resolve) => held.push(() => resolve(value)));
  const fake = installFakeBridge()
    .on('platform_os', () => 'linux')
    .on('config_load', hold(startConfig))
    .on('settings_read', hold(settings))
    .on('list_user_themes', hold([{ id: 'night-owl', json: JSON.stringify(userTheme) }]));
  const testing = await import('@testing-library/svelte');
  const { flushSync } = await import('svelte');
  const { i18n } = await import('$lib/i18n');
  i18n.setLocale('en');
  const Page = (await import('./+page.svelte')).default;
  testing.render(Page);
  flushSync();
  const answer = () => held.splice(0).forEach((release) => release());
  return { fake, screen: testing.screen, answer };
}

describe('first screen from the entry page', () => {
  it('mounts the launch screen, the last vault and its theme with no bridge answer', async () => {
    carryBootState(
      JSON.stringify({ config, settings, userThemes: [{ id: 'night-owl', json: JSON.stringify(userTheme) }], platform: 'linux' })
    );
    const { fake, screen, answer } = await mountPage();
    expect(screen.getByRole('button', { name: 'Open a vault' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Minimize' })).toBeTruthy();
    expect(screen.getAllByText('Notes </script>').length).toBeGreaterThan(0);
    expect(document.documentElement.getAttribute('data-theme')).toBe('night-owl');
    expect(document.documentElement.style.getPropertyValue('--color-bg')).toBe('#010203');
    // The bridge boot still runs and stays the reference; the whole themes folder waits for the
    // first screen (the entry page carried the slot's theme).
    expect(fake.commands()).toEqual(expect.arrayContaining(['config_load', 'settings_read']));
    expect(fake.commands()).not.toContain('list_user_themes');
    // The native window is restyled only once the first screen is drawn.
    expect(fake.commands()).not.toContain('window_set_background_color');

    // The bridge's answers agree with what is shown: nothing is scanned or painted again.
    answer();
    await vi.waitFor(() => expect(fake.commands()).toContain('watch_vault'));
    await vi.waitFor(() => expect(fake.commands()).toContain('list_user_themes'));
    answer();
    expect(fake.commands().filter((command) => command === 'vault_scan')).toHaveLength(1);
    expect(document.documentElement.getAttribute('data-theme')).toBe('night-owl');
  });

  it('reads a recent note clicked on the launch screen before its vault is watched and scanned', async () => {
    const noVaultOpen = { ...config, lastOpenedFile: null };
    carryBootState(JSON.stringify({ config: noVaultOpen, settings, userThemes: [], platform: 'linux' }));
    localStorage.setItem('quivet.files.recent.v1', JSON.stringify([{ vaultId: 'a', relativePath: 'n.md' }]));
    localStorage.setItem('quivet.empty-state.collapsed.files', '0');
    const { fake, screen, answer } = await mountPage(noVaultOpen);
    (await import('$lib/stores/recentFiles.svelte')).recentFilesStore.hydrate();
    answer();
    const row = await vi.waitFor(() => screen.getByRole('button', { name: /n\.md/ }));
    const firstScreen = await import('$lib/stores/firstScreen');
    firstScreen.releaseAfterFirstScreenWork();
    await firstScreen.firstScreenShown();
    // The note's first call (its size) is answered only once the test has looked.
    let answerSize = () => {};
    const sizeAnswered = new Promise<void>((resolve) => (answerSize = resolve));
    fake
      .on('file_stat', () => sizeAnswered.then(() => ({ sizeBytes: 4, modifiedMs: 1 })))
      .on('file_read', () => 'text')
      .on('vault_scan', () => ({ name: 'notes', relativePath: '', isDirectory: true, children: [] }));
    const from = fake.calls.length;
    const asked = () => fake.commands().slice(from).filter((command) => !command.startsWith('plugin:') && !command.includes('listen'));

    row.click();
    await vi.waitFor(() => expect(asked()).toContain('file_stat'));
    // The vault is chosen and its views updated; its watch and scans still wait for the note.
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(asked()).not.toContain('watch_vault');
    expect(asked()).not.toContain('vault_scan');

    answerSize();
    // Read, the note waits for its editor: the watcher's walk would hold the frame that shows it.
    await vi.waitFor(() => expect(screen.getByText('n.md', { selector: '[role="tab"] *' })).toBeTruthy());
    expect(asked()).not.toContain('watch_vault');
    performance.mark('quivet:editor:mount');
    await vi.waitFor(() => expect(asked()).toContain('vault_scan'));
    const order = asked();
    expect(order.indexOf('file_read')).toBeLessThan(order.indexOf('watch_vault'));
    // The tree is listed only once the watch is in place, so that nothing changed between is missed,
    // and the note, read before that, is checked again.
    expect(order.indexOf('watch_vault')).toBeLessThan(order.indexOf('vault_scan'));
    expect(order.slice(order.indexOf('watch_vault'))).toContain('file_stat');
  });

  it.each([
    ['no state', null],
    ['a state that is not JSON', '{"config": '],
    ['a state without settings', JSON.stringify({ config, userThemes: [] })]
  ])('boots through the bridge with %s', async (_case, text) => {
    if (text !== null) carryBootState(text);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { screen, answer } = await mountPage();
    expect(screen.queryByRole('button', { name: 'Open a vault' })).toBeNull();
    answer();
    await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Open a vault' })).toBeTruthy());
    expect(screen.getAllByText('Notes </script>').length).toBeGreaterThan(0);
    warn.mockRestore();
  });
});

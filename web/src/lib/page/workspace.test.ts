import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_USER_SETTINGS } from '$lib/bridge/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';

let fake: FakeBridge;

// Fresh stores for every test: the page's modules hold single instances.
async function modules() {
  vi.resetModules();
  fake = installFakeBridge();
  const workspace = await import('./workspace');
  const { vaultsStore } = await import('$lib/stores/vaults.svelte');
  const { activeFileStore } = await import('$lib/stores/activeFile.svelte');
  const { settingsStore } = await import('$lib/stores/settings.svelte');
  const { toast } = await import('$lib/stores/toast.svelte');
  return { workspace, vaultsStore, activeFileStore, settingsStore, toast };
}

const vault = (id: string) => ({ id, name: id, path: `/${id}`, mode: 'edit', color: '#A78BFA' });
const config = (lastVault: string | null) => ({
  version: 1,
  vaults: [vault('a'), vault('b')],
  lastOpenedFile: lastVault ? { vaultId: lastVault, relativePath: 'n.md' } : null,
  settings: { autoSaveDelayMs: 1500, theme: 'system' },
  vaultStates: {}
});

// The first import of the page's modules compiles them all; on a busy machine that alone can
// take most of a test's time, so it is done once before the tests.
beforeAll(() => import('./workspace'));

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
});

describe('start-up', () => {
  it('loads vaults, settings and user themes side by side, selects the last vault, and leaves the rest for after the first screen', async () => {
    const m = await modules();
    const { releaseAfterFirstScreenWork } = await import('$lib/stores/firstScreen');
    fake.on('config_load', () => config('b')).on('settings_read', () => DEFAULT_USER_SETTINGS).on('list_user_themes', () => []);
    const boot = m.workspace.bootWorkspace();
    // The three loads are asked for before any answers.
    expect(fake.commands().filter((cmd) => !cmd.includes('listen'))).toEqual(['settings_read', 'list_user_themes', 'config_load']);
    expect(await boot).toBeNull();
    expect(m.vaultsStore.activeVaultId).toBe('b');
    expect(m.activeFileStore.tabs).toEqual([]);
    // No fold state or window restyling before the first screen.
    expect(fake.commands().filter((cmd) => !cmd.includes('listen'))).toEqual(['settings_read', 'list_user_themes', 'config_load']);
    releaseAfterFirstScreenWork();
    await vi.waitFor(() => expect(fake.commands()).toContain('frontmatter_state_read'));
    // The window's theme and background are sent once, however often the theme was applied.
    expect(fake.commands().filter((cmd) => cmd === 'plugin:window|set_theme')).toHaveLength(1);
    expect(fake.commands().filter((cmd) => cmd === 'window_set_background_color')).toHaveLength(1);
  });

  it('with the slot themes from the entry page, lists the whole themes folder only after the first screen', async () => {
    const m = await modules();
    const { releaseAfterFirstScreenWork } = await import('$lib/stores/firstScreen');
    const { themeRegistry } = await import('$lib/theming/registry.svelte');
    const theme = (id: string) => ({ id, json: JSON.stringify({ format: 1, name: id, appearance: 'dark', colors: {} }) });
    const settings = { ...DEFAULT_USER_SETTINGS, appearance: { ...DEFAULT_USER_SETTINGS.appearance, themeMode: 'always-dark', darkTheme: 'night' } };
    fake.on('config_load', () => config(null)).on('settings_read', () => settings).on('list_user_themes', () => [theme('night'), theme('large')]);
    document.getElementById('qv-color-props')?.remove();
    expect(m.workspace.seedWorkspace({ config: config(null) as never, settings, userThemes: [theme('night')], platform: 'linux' })).toBe(true);
    // The colour properties are in before the first render, so the page is not styled twice.
    expect(document.getElementById('qv-color-props')).not.toBeNull();
    expect(await m.workspace.bootWorkspace()).toBeNull();
    expect(fake.commands()).not.toContain('list_user_themes');
    // The slot's theme stays chosen: the entry page registered it.
    expect(m.settingsStore.current.appearance.darkTheme).toBe('night');
    expect(themeRegistry.has('large')).toBe(false);
    releaseAfterFirstScreenWork();
    await vi.waitFor(() => expect(themeRegistry.has('large')).toBe(true));
    expect(m.settingsStore.current.appearance.darkTheme).toBe('night');
  });

  it('selects nothing when the last vault is gone, and reports a failed load', async () => {
    let m = await modules();
    fake.on('config_load', () => config('zz')).on('settings_read', () => DEFAULT_USER_SETTINGS);
    await m.workspace.bootWorkspace();
    expect(m.vaultsStore.activeVaultId).toBeNull();

    m = await modules();
    fake.on('config_load', () => {
      throw 'config.json: expected value at line 1 column 1';
    });
    expect(await m.workspace.bootWorkspace()).toBe('config.json: expected value at line 1 column 1');
  });
});

describe('configuration file notices', () => {
  it('shows what the native side sends during the first load as a warning that stays', async () => {
    const m = await modules();
    const message = 'config.json could not be used (stream did not contain valid UTF-8). It was copied to config.json.bak; the defaults are in use until it is saved again.';
    fake
      .on('config_load', () => {
        fake.emit('config-file-notice', { message });
        return config(null);
      })
      .on('settings_read', () => DEFAULT_USER_SETTINGS);
    expect(await m.workspace.bootWorkspace()).toBeNull();
    expect(m.toast.toasts.map((t) => [t.type, t.message, t.duration])).toEqual([['warning', message, 0]]);
  });

  it('words a notice of a known kind in the interface language', async () => {
    const m = await modules();
    fake
      .on('config_load', () => {
        fake.emit('config-file-notice', { message: 'settings.json could not be read (Not a regular file). …', kind: 'unreadable', file: 'settings.json', error: 'Not a regular file' });
        return config(null);
      })
      .on('settings_read', () => DEFAULT_USER_SETTINGS);
    expect(await m.workspace.bootWorkspace()).toBeNull();
    expect(m.toast.toasts.map((t) => t.message)).toEqual([
      'settings.json n’a pas pu être lu (Not a regular file). Les réglages par défaut s’appliquent ; le fichier reste tel quel jusqu’à ce qu’il puisse être lu.'
    ]);
  });
});

describe('notes repaired at start', () => {
  it('names each note the restore settled, and where a kept copy is, in the interface language', async () => {
    const m = await modules();
    const copy = '/home/u/.config/com.zelto.quivet/rewrites/4f1c-a.md';
    fake
      .on('config_load', () => {
        fake.emit('config-file-notice', { message: 'A save of /v/a.md …', kind: 'rewrite-kept', file: '/v/a.md', error: '', copy });
        fake.emit('config-file-notice', { message: 'A save of /v/b.md …', kind: 'rewrite-restored', file: '/v/b.md', error: '' });
        // Without the copy's place the native text is shown rather than a text that hides it.
        fake.emit('config-file-notice', { message: 'A save of /v/c.md was cut short … kept in /x.', kind: 'rewrite-kept', file: '/v/c.md', error: '' });
        return config(null);
      })
      .on('settings_read', () => DEFAULT_USER_SETTINGS);
    expect(await m.workspace.bootWorkspace()).toBeNull();
    expect(m.toast.toasts.map((t) => [t.type, t.message, t.duration])).toEqual([
      ['warning', `L’enregistrement de /v/a.md a été interrompu, et la note a été déplacée ou modifiée depuis : elle a été laissée telle quelle. Son texte d’avant cet enregistrement est gardé dans ${copy}.`, 0],
      ['warning', 'L’enregistrement de /v/b.md a été interrompu ; le texte de la note d’avant cet enregistrement a été remis.', 0],
      ['warning', 'A save of /v/c.md was cut short … kept in /x.', 0]
    ]);
    const { i18n } = await import('$lib/i18n');
    i18n.locale = 'en';
    fake.emit('config-file-notice', { message: '…', kind: 'rewrite-completed', file: '/v/d.md', error: '' });
    expect(m.toast.toasts.at(-1)?.message).toBe('A save of /v/d.md was cut short just before its end; the save was completed.');
  });
});

describe('launch screen flows', () => {
  it('warns about a recent file of an unregistered vault, else selects its vault and opens it', async () => {
    const m = await modules();
    m.vaultsStore.vaults = [vault('a')] as never;
    fake.on('file_read', () => 'text').on('file_stat', () => ({ sizeBytes: 4, modifiedMs: 1 }));
    m.workspace.openRecentFile({ vaultId: 'gone', relativePath: 'x.md' });
    expect(m.toast.toasts).toMatchObject([{ type: 'warning', message: 'Vault introuvable' }]);
    m.workspace.openRecentFile({ vaultId: 'a', relativePath: 'x.md' });
    await vi.waitFor(() => expect(m.activeFileStore.activeFile).toEqual({ vaultId: 'a', relativePath: 'x.md' }));
    expect(m.vaultsStore.activeVaultId).toBe('a');
  });

  it('logs a failed picker and a failed open of a folder', async () => {
    const m = await modules();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.on('plugin:dialog|open', () => {
      throw 'no portal';
    });
    expect(await m.workspace.pickParentFolder()).toBeNull();
    await m.workspace.openVaultFromLaunch();
    expect(error.mock.calls.map((call) => call[0])).toEqual([
      '[empty-state] directory picker failed',
      '[empty-state] addVaultFromPicker failed'
    ]);
  });
});

describe('outside changes', () => {
  async function withOpenNote() {
    const m = await modules();
    m.vaultsStore.vaults = [vault('a')] as never;
    m.vaultsStore.activeVaultId = 'a';
    fake.on('file_read', () => 'disk').on('file_stat', () => ({ sizeBytes: 4, modifiedMs: 1 }));
    await m.activeFileStore.openFile('a', 'n.md');
    const stats = () => fake.commands().filter((c) => c === 'file_stat').length;
    return { ...m, stats };
  }

  it('re-checks on focus, on becoming visible and on an agent write, until removed', async () => {
    const m = await withOpenNote();
    const stop = m.workspace.installChangeListeners();
    await Promise.resolve();
    const before = m.stats();
    window.dispatchEvent(new Event('focus'));
    await vi.waitFor(() => expect(m.stats()).toBe(before + 1));
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.waitFor(() => expect(m.stats()).toBe(before + 2));
    fake.emit('mcp-note-written', { vaultId: 'a', path: 'n.md' });
    await vi.waitFor(() => expect(m.stats()).toBe(before + 3));

    stop();
    window.dispatchEvent(new Event('focus'));
    fake.emit('mcp-note-written', {});
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(m.stats()).toBe(before + 3);
    expect(fake.listenerCount('disk-changed')).toBe(0);
  });

  it('hands an agent edit to the named note, or to the active one when none is named', async () => {
    const m = await withOpenNote();
    const stop = m.workspace.installChangeListeners();
    await Promise.resolve();
    fake.emit('mcp-active-note-edit', { vaultId: 'a', relativePath: 'n.md', content: 'agent 1' });
    expect(m.activeFileStore.content).toBe('agent 1');
    fake.emit('mcp-active-note-edit', { content: 'agent 2' });
    expect(m.activeFileStore.content).toBe('agent 2');
    fake.emit('mcp-active-note-edit', { vaultId: 'a', relativePath: 'n.md' });
    expect(m.activeFileStore.content).toBe('agent 2');
    stop();
  });

  it('routes a disk event for the open note of the active vault to a re-check', async () => {
    const m = await withOpenNote();
    const stop = m.workspace.installChangeListeners();
    await Promise.resolve();
    const before = m.stats();
    fake.emit('disk-changed', { vaultId: 'b', generation: 1, changes: [{ relativePath: 'n.md', kind: 'modified' }] });
    fake.emit('disk-changed', { vaultId: 'a', generation: 1, changes: [{ relativePath: 'n.md', kind: 'modified' }] });
    await vi.waitFor(() => expect(m.stats()).toBe(before + 1));
    stop();
  });
});

describe('close flush', () => {
  it('writes pending notes and a settings change still waiting for its quiet time', async () => {
    const m = await modules();
    vi.useFakeTimers();
    fake.on('settings_read', () => DEFAULT_USER_SETTINGS).on('file_read', () => 'x').on('file_stat', () => ({ sizeBytes: 1, modifiedMs: 1 }));
    m.vaultsStore.vaults = [vault('a')] as never;
    await m.settingsStore.load();
    await m.activeFileStore.openFile('a', 'n.md');
    m.activeFileStore.updateContentFor('a', 'n.md', 'typed');
    m.settingsStore.markChangelogSeen('1.0.0');
    expect(await m.workspace.workspaceFlusher.flushAll()).toBe(true);
    expect(fake.commands().filter((c) => c === 'file_write' || c === 'settings_write')).toEqual(['file_write', 'settings_write']);
  });
});

describe('launch screen picture', () => {
  it('follows the painted theme when known, else the stored mode', async () => {
    const { prefersDarkTheme } = await import('./workspace');
    const withMode = (themeMode: string) =>
      ({ ...DEFAULT_USER_SETTINGS, appearance: { ...DEFAULT_USER_SETTINGS.appearance, themeMode } }) as typeof DEFAULT_USER_SETTINGS;
    expect(prefersDarkTheme(withMode('system'), false, 'sage')).toBe(true);
    expect(prefersDarkTheme(withMode('always-dark'), true, 'terracotta')).toBe(false);
    expect(prefersDarkTheme(withMode('system'), false, null)).toBe(false);
    expect(prefersDarkTheme(withMode('system'), true, 'my-user-theme')).toBe(true);
    expect(prefersDarkTheme(withMode('always-light'), true, null)).toBe(false);
  });
});

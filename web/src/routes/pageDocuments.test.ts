import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_USER_SETTINGS } from '$lib/bridge/types';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';

// Each test loads the page, its stores and the rendering helpers afresh, so that the stores'
// single instances start empty and share one runtime with the page.
let fireEvent: typeof import('@testing-library/svelte').fireEvent;
let screen: typeof import('@testing-library/svelte').screen;
let flushSync: typeof import('svelte').flushSync;
let i18n: typeof import('$lib/i18n').i18n;

afterEach(async () => {
  (await import('@testing-library/svelte')).cleanup();
  removeFakeBridge();
  i18n.setLocale('fr');
  localStorage.clear();
});

// A fresh page with fresh stores over a vault "a" holding n.md and m.md.
async function mountPage() {
  vi.resetModules();
  const files = new Map([
    ['n.md', { text: 'hello', mtime: 1 }],
    ['m.md', { text: 'other', mtime: 1 }]
  ]);
  let generation = 0;
  const fake = installFakeBridge()
    .on('platform_os', () => 'linux')
    .on('config_load', () => ({
      version: 1,
      vaults: [{ id: 'a', name: 'Notes', path: '/notes', mode: 'edit', color: '#A78BFA' }],
      lastOpenedFile: { vaultId: 'a', relativePath: 'n.md' },
      settings: { autoSaveDelayMs: 1500, theme: 'system' },
      vaultStates: {}
    }))
    .on('settings_read', () => DEFAULT_USER_SETTINGS)
    .on('watch_vault', () => ++generation)
    .on('file_read', ({ relativePath }) => files.get(relativePath as string)!.text)
    .on('file_stat', ({ relativePath }) => ({ sizeBytes: 5, modifiedMs: files.get(relativePath as string)!.mtime }));
  const testing = await import('@testing-library/svelte');
  ({ fireEvent, screen } = testing);
  ({ flushSync } = await import('svelte'));
  ({ i18n } = await import('$lib/i18n'));
  const { activeFileStore } = await import('$lib/stores/activeFile.svelte');
  const { settingsStore } = await import('$lib/stores/settings.svelte');
  const Page = (await import('./+page.svelte')).default;
  testing.render(Page);
  await vi.waitFor(() => expect(fake.commands()).toContain('watch_vault'), { timeout: 10_000 });
  return { fake, files, activeFileStore, settingsStore };
}

describe('main page with documents', () => {
  it('shows the launch screen after start-up and watches the last vault', async () => {
    const { fake } = await mountPage();
    i18n.setLocale('en');
    flushSync();
    expect(screen.getByRole('button', { name: 'Open a vault' })).toBeTruthy();
    expect(fake.calls.find((c) => c.cmd === 'watch_vault')?.args).toEqual({ vaultId: 'a', minGeneration: 0 });
    expect(fake.commands()).not.toContain('file_read');
  });

  it('opens tabs without retargeting the watch, re-checks on tab change, and stops when watching is turned off', async () => {
    const { fake, activeFileStore, settingsStore } = await mountPage();
    await activeFileStore.openFile('a', 'n.md');
    await activeFileStore.openFile('a', 'm.md');
    flushSync();
    expect(screen.getAllByRole('tab').map((tab) => tab.textContent?.trim())).toEqual(['n.md', 'm.md']);
    const stats = () => fake.commands().filter((c) => c === 'file_stat').length;
    await new Promise((resolve) => setTimeout(resolve, 20));
    const before = stats();
    await fireEvent.click(screen.getAllByRole('tab')[0]);
    await vi.waitFor(() => expect(stats()).toBe(before + 2));
    expect(fake.commands().filter((c) => c === 'watch_vault')).toHaveLength(1);

    settingsStore.set({ ...settingsStore.current, files: { ...settingsStore.current.files, watchExternalChanges: false } });
    flushSync();
    await vi.waitFor(() => expect(fake.commands()).toContain('watch_stop'));
    settingsStore.set({ ...settingsStore.current, files: { ...settingsStore.current.files, watchExternalChanges: true } });
    flushSync();
    await vi.waitFor(() => expect(fake.commands().filter((c) => c === 'watch_vault')).toHaveLength(2));
    expect(fake.calls.filter((c) => c.cmd === 'watch_vault').at(-1)?.args.minGeneration).toBe(1);
  });

  it('shows a note with its editor in the same update as its tab', async () => {
    const { fake, activeFileStore } = await mountPage();
    // The note's text comes once the editor's code is in, as it does after the warm-up: the editor
    // must then be there with the tab, not one task later after the tab had been laid out alone.
    fake.on('file_read', async () => {
      await import('$lib/components/editor/Editor.svelte');
      return 'hello';
    });
    await activeFileStore.openFile('a', 'n.md');
    flushSync();
    expect(screen.getAllByRole('tab')).toHaveLength(1);
    expect(document.querySelector('.rich-view[data-editor="blocknote"]')).not.toBeNull();
  });

  it('offers the document actions for an open note, in the top strip or at the bottom', async () => {
    const { activeFileStore, settingsStore } = await mountPage();
    i18n.setLocale('en');
    flushSync();
    expect(screen.queryByRole('radiogroup', { name: 'Document view mode' })).toBeNull();
    await activeFileStore.openFile('a', 'n.md');
    flushSync();
    const strip = document.querySelector('header.chrome')!;
    expect(strip.querySelector('[role="radiogroup"]')).toBeTruthy();
    await fireEvent.click(screen.getByRole('radio', { name: 'Markdown source mode' }));
    await vi.waitFor(() => expect(document.querySelector<HTMLTextAreaElement>('textarea.source')?.value).toBe('hello'), {
      timeout: 10_000
    });
    expect(screen.getByRole('radio', { name: 'Markdown source mode' }).getAttribute('aria-checked')).toBe('true');

    settingsStore.set({
      ...settingsStore.current,
      appearance: { ...settingsStore.current.appearance, editorFloatingBarPosition: 'bottom' }
    });
    flushSync();
    expect(strip.querySelector('[role="radiogroup"]')).toBeNull();
    expect(document.querySelector('.floating-bar [role="radiogroup"]')).toBeTruthy();
  });

  it('stores the text width chosen on the status bar slider', async () => {
    const { activeFileStore, settingsStore } = await mountPage();
    i18n.setLocale('en');
    await activeFileStore.openFile('a', 'n.md');
    flushSync();
    const slider = screen.getByRole('slider', { name: 'Content width' }) as HTMLInputElement;
    await fireEvent.input(slider, { target: { value: '80' } });
    expect(settingsStore.current.appearance.editorContentWidth).toBe(80);
    flushSync();
    expect(screen.getByText('80%')).toBeTruthy();
  });

  it('shows the conflict banner for the active note and reloads from it', async () => {
    const { files, activeFileStore } = await mountPage();
    i18n.setLocale('en');
    await activeFileStore.openFile('a', 'n.md');
    activeFileStore.updateContentFor('a', 'n.md', 'mine');
    files.set('n.md', { text: 'theirs', mtime: 2 });
    await activeFileStore.recheckOpenFiles();
    await vi.waitFor(() => expect(activeFileStore.status).toBe('conflict'));
    flushSync();
    await fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    await vi.waitFor(() => expect(activeFileStore.content).toBe('theirs'));
    flushSync();
    expect(screen.queryByRole('alert', { name: 'File sync conflict' })).toBeNull();
    await vi.waitFor(() => expect(document.querySelector('[data-editor="blocknote"]')?.textContent).toBe('theirs'), {
      timeout: 10_000
    });
  });
});

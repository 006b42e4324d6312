import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { i18n } from '$lib/i18n';
import { CHANGELOG } from '$lib/updates/changelog';
import { ChangelogStore } from '$lib/updates/changelogStore.svelte';
import { createUpdaterStore, type UpdaterSeam } from '$lib/updates/updater.svelte';
import ChangelogModal from './ChangelogModal.svelte';
import SettingsWhatsNew from './SettingsWhatsNew.svelte';
import UpdatePrompt from './UpdatePrompt.svelte';

const handle = { rid: 1, currentVersion: '0.2.0', version: '0.3.0', date: null, body: '' };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => i18n.setLocale('fr'));

function storeWith(overrides: Partial<UpdaterSeam> = {}) {
  return createUpdaterStore({
    checkForUpdate: async () => handle,
    downloadAndStage: async () => {},
    restart: async () => null,
    ...overrides
  });
}

describe('update banner', () => {
  it('offers the update, shows the staged state, and keeps a restart pill after Later', async () => {
    i18n.setLocale('en');
    const store = storeWith();
    await store.checkNow(false);
    const { container } = render(UpdatePrompt, { store, autoCheck: false });
    expect(screen.getByText('Quivet 0.3.0 is ready to install.')).toBeTruthy();
    await fireEvent.click(screen.getByText('Update'));
    await settle();
    expect(screen.getByText('Quivet 0.3.0 is staged. Restart to apply.')).toBeTruthy();
    await fireEvent.click(screen.getByText('Later'));
    expect(container.querySelector('[data-state="ready-pill"]')?.textContent?.trim()).toBe('Restart to finish updating');
  });

  it('hides the offer for the rest of the run after Later', async () => {
    const store = storeWith();
    await store.checkNow(false);
    const { container } = render(UpdatePrompt, { store, autoCheck: false });
    await fireEvent.click(screen.getByText('Plus tard'));
    expect(container.querySelector('[data-state]')).toBeNull();
  });

  it('shows the rounded percentage, or an indeterminate bar while the length is unknown', async () => {
    let report: (r: { downloaded: number; contentLength: number }) => void = () => {};
    const store = storeWith({
      downloadAndStage: (_update, onProgress) => {
        report = onProgress;
        return new Promise(() => {});
      }
    });
    i18n.setLocale('en');
    await store.checkNow(false);
    void store.download();
    const { container } = render(UpdatePrompt, { store, autoCheck: false });
    await settle();
    const bar = () => container.querySelector('progress') as HTMLProgressElement;
    expect(container.querySelector('.text')?.textContent).toBe('Fetching…');
    expect(bar().hasAttribute('value')).toBe(false);
    report({ downloaded: 1, contentLength: 3 });
    await settle();
    expect(container.querySelector('.text')?.textContent).toBe('Fetching…\u00a033\u00a0%');
    expect(bar().value).toBe(33);
  });

  it.each([
    ['check', 'Update check failed. Give it another shot?'],
    ['download', 'Download failed. Give it another shot?']
  ] as const)('shows the %s failure with Retry, not the failure text', async (phase, text) => {
    i18n.setLocale('en');
    const store = storeWith(
      phase === 'check'
        ? { checkForUpdate: async () => Promise.reject(new Error('secret detail')) }
        : { downloadAndStage: async () => Promise.reject(new Error('secret detail')) }
    );
    await store.checkNow(false);
    if (phase === 'download') await store.download();
    const { container } = render(UpdatePrompt, { store, autoCheck: false });
    expect(screen.getByText(text)).toBeTruthy();
    expect(container.textContent).not.toContain('secret detail');
    expect(screen.getByText('Retry')).toBeTruthy();
  });
});

describe('release-notes dialog', () => {
  async function open() {
    const markSeen = vi.fn();
    const store = new ChangelogStore({
      appVersion: async () => '0.2.0',
      lastSeen: () => '0.1.0-beta.2',
      markSeen,
      history: CHANGELOG.entries
    });
    await store.checkOnLaunch();
    const view = render(ChangelogModal, { store });
    return { store, markSeen, ...view };
  }

  it('lists the merged sections, folds one, and follows the language', async () => {
    i18n.setLocale('en');
    const { container } = await open();
    expect(screen.getByText('Quivet has been updated!')).toBeTruthy();
    expect(screen.getByText('0.1.0-beta.2 → 0.2.0')).toBeTruthy();
    expect(container.querySelectorAll('li')).toHaveLength(12);
    await fireEvent.click(screen.getByText('New'));
    expect(container.querySelectorAll('li')).toHaveLength(5);
    i18n.setLocale('fr');
    await settle();
    expect(screen.getByText('Nouveautés')).toBeTruthy();
    expect(screen.getByText('Corrections')).toBeTruthy();
  });

  it('is dismissed by Escape or the button, recording the version', async () => {
    const { container, markSeen } = await open();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(container.querySelector('[role="dialog"]')).toBeNull();
    expect(markSeen).toHaveBeenCalledWith('0.2.0');
  });
});

describe("what's new page", () => {
  it('lists every release newest first with its date and sections', async () => {
    i18n.setLocale('en');
    const { container } = render(SettingsWhatsNew);
    const versions = [...container.querySelectorAll('.version')].map((node) => node.textContent);
    expect(versions).toHaveLength(15);
    expect(versions[0]).toBe('0.2.0');
    expect(versions[14]).toBe('0.1.0-alpha.1');
    expect(container.querySelector('.date')?.textContent).toBe('2026-07-20');
    const first = container.querySelector('.release')!;
    expect([...first.querySelectorAll('h4')].map((node) => node.textContent?.trim())).toEqual(['New', 'Improvements', 'Fixes']);
    i18n.setLocale('fr');
    await settle();
    expect(container.querySelector('.release h4')?.textContent?.trim()).toBe('Nouveautés');
  });
});

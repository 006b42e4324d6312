import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';
import { toast } from '$lib/stores/toast.svelte';
import { interceptCloseRequests } from './closeFlush';
import { checkReleaseNotesOnLaunch } from './releaseNotesOnLaunch';
import { UnsavedQuestion, unsavedTexts } from './unsavedQuestion.svelte';
import { i18n } from '$lib/i18n';
import { ChangelogStore } from '$lib/updates/changelogStore.svelte';
import type { ChangelogEntry } from '$lib/updates/changelog';

afterEach(() => {
  removeFakeBridge();
  i18n.setLocale('fr');
  for (const item of toast.toasts) toast.dismiss(item.id);
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('closing the window', () => {
  it('destroys the window only after every pending save landed', async () => {
    const fake = installFakeBridge();
    let finish!: (ok: boolean) => void;
    const flushAll = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)));
    const stop = interceptCloseRequests(() => ({ flushAll }));
    await settle();

    fake.emit('window:close-requested');
    fake.emit('window:close-requested');
    await settle();
    expect(flushAll).toHaveBeenCalledTimes(1);
    expect(fake.commands()).not.toContain('plugin:window|destroy');

    finish(true);
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'plugin:window|destroy')).toEqual([
      { cmd: 'plugin:window|destroy', args: { label: 'main' } }
    ]);
    stop();
    expect(fake.listenerCount('window:close-requested')).toBe(0);
  });

  it('keeps the window open when a save failed, and tries again on the next request', async () => {
    const fake = installFakeBridge();
    const flushAll = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const stop = interceptCloseRequests(() => ({ flushAll }));
    await settle();
    fake.emit('window:close-requested');
    await settle();
    expect(fake.commands()).not.toContain('plugin:window|destroy');
    fake.emit('window:close-requested');
    await settle();
    expect(fake.commands()).toContain('plugin:window|destroy');
    stop();
  });
});


describe('print request', () => {
  it('prints with the family of the theme in force', async () => {
    const { effectiveThemeFamily } = await import('./workspace');
    const root = document.documentElement;
    const cases: Array<[string, 'light' | 'dark']> = [
      ['terracotta', 'light'],
      ['sage', 'dark']
    ];
    for (const [theme, family] of cases) {
      root.setAttribute('data-theme', theme);
      expect(effectiveThemeFamily()).toBe(family);
    }
    root.removeAttribute('data-theme');
  });
});

describe('release notes at launch', () => {
  const history: ChangelogEntry[] = [
    { version: '1.2.0', sections: { corrections: [{ fr: 'b', en: 'b' }] } },
    { version: '1.1.0', sections: { nouveautes: [{ fr: 'a', en: 'a' }] } }
  ];

  // Whatever the versions, the launch records and shows what the full check alone would.
  it.each([
    ['first launch', '1.2.0', null],
    ['same version', '1.2.0', '1.2.0'],
    ['newer version with notes', '1.2.0', '1.0.0'],
    ['newer version without notes', '1.3.0', '1.2.0'],
    ['older version', '1.1.0', '1.2.0'],
    ['versions that are not semantic', 'nightly-2', 'nightly-1']
  ] as const)('%s', async (_name, current, lastSeen) => {
    const run = () => {
      const marked: string[] = [];
      const deps = { appVersion: async () => current, lastSeen: () => lastSeen, markSeen: (v: string) => void marked.push(v), history };
      return { marked, store: new ChangelogStore(deps), deps };
    };
    const alone = run();
    await alone.store.checkOnLaunch();

    const light = run();
    const fullCheck = vi.fn(async () => {
      await light.store.checkOnLaunch();
      return light.store.modal !== null;
    });
    const showDialog = vi.fn(async () => {});
    await checkReleaseNotesOnLaunch({ ...light.deps, fullCheck, showDialog });

    expect(light.marked).toEqual(alone.marked);
    expect(light.store.modal).toEqual(alone.store.modal);
    expect(showDialog).toHaveBeenCalledTimes(alone.store.modal ? 1 : 0);
    // The notes are loaded only when the version changed.
    expect(fullCheck).toHaveBeenCalledTimes(lastSeen !== null && lastSeen !== current ? 1 : 0);
  });
});

describe('the question before closing over unsaved text', () => {
  const tab = { relativePath: 'notes/a.md', content: 'mine', baselineContent: 'on disk' } as never;

  it.each([
    ['conflict', null, 'This file changed on disk since your last edit.', 'Keep my version'],
    ['deleted', null, 'This file was deleted or moved on disk.', 'Save again'],
    ['error', 'Vault is read-only', 'Your changes could not be saved: Vault is read-only', 'Retry']
  ] as const)('words a %s', async (reason, error, message, keepLabel) => {
    i18n.setLocale('en');
    const question = new UnsavedQuestion();
    const answer = question.ask({ tab, reason, error });
    expect(question.prompt).toMatchObject({ title: 'Close “a.md”?', message, keepLabel, discardLabel: 'Discard my changes' });
    // A second close asking meanwhile is told to stay.
    expect(await question.ask({ tab, reason, error })).toBe('cancel');
    question.prompt!.answer('discard');
    expect(await answer).toBe('discard');
    expect(question.prompt).toBeNull();
  });

  it('offers to discard changes over a deleted note only when it was edited', () => {
    i18n.setLocale('en');
    const unedited = { relativePath: 'notes/a.md', content: 'same', baselineContent: 'same' } as never;
    expect(unsavedTexts({ tab: unedited, reason: 'deleted', error: null })).toMatchObject({
      message: 'This file was deleted or moved on disk.',
      keepLabel: 'Save again',
      discardLabel: 'Close tab'
    });
    expect(unsavedTexts({ tab, reason: 'deleted', error: null }).discardLabel).toBe('Discard my changes');
    i18n.setLocale('fr');
    expect(unsavedTexts({ tab: unedited, reason: 'deleted', error: null }).discardLabel).toBe('Fermer l’onglet');
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_USER_SETTINGS } from '$lib/bridge/types';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';
import { toast } from '$lib/stores/toast.svelte';
import { appearanceVariables } from '$lib/theming/appearance';
import { interceptCloseRequests } from './closeFlush';
import { printActiveDocument, type PrintDeps } from '$lib/documents/printFlow';
import { checkReleaseNotesOnLaunch } from './releaseNotesOnLaunch';
import { ChangelogStore } from '$lib/updates/changelogStore.svelte';
import type { ChangelogEntry } from '$lib/updates/changelog';

afterEach(() => {
  removeFakeBridge();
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


describe('appearance variables', () => {
  it('scales pixel sizes by the zoom and resolves the automatic fonts', () => {
    const appearance = { ...DEFAULT_USER_SETTINGS.appearance, editorTypoScale: 1.5, editorColoredHeadings: true };
    const vars = appearanceVariables(appearance, 'auto', { mono: 'fira-code' });
    expect(vars['--qv-editor-font-size']).toBe('24px');
    expect(vars['--qv-editor-h1']).toBe('45px');
    expect(vars['--qv-editor-line-height']).toBe('1.6');
    expect(vars['--qv-editor-heading-color']).toBe('var(--color-accent)');
    expect(vars['--content-max-width']).toBe('60%');
    expect(vars['--qv-editor-font']).toBe('"Geist", system-ui, -apple-system, "Segoe UI", sans-serif');
    expect(vars['--font-mono']).toContain("'Fira Code'");
    const zero = appearanceVariables({ ...appearance, editorTypoScale: 0 }, 'unknown-font');
    expect(zero['--qv-editor-font-size']).toBe('16px');
    expect(zero['--font-mono']).toContain("'Geist Mono Variable'");
  });
});

describe('print request', () => {
  function deps(overrides: Partial<PrintDeps> = {}) {
    let mode: 'preview' | 'source' = 'source';
    const waits: number[] = [];
    const schemes: Array<string | null> = [];
    const d: PrintDeps = {
      hasActiveFile: () => true,
      closePalette: vi.fn(),
      editorMode: () => mode,
      setEditorMode: (m) => (mode = m),
      themeFamily: () => 'dark',
      rendered: () => Promise.resolve(),
      wait: async (ms) => {
        waits.push(ms);
      },
      print: async () => {
        schemes.push(document.documentElement.getAttribute('data-print-scheme'));
      },
      ...overrides
    };
    return { d, waits, schemes, mode: () => mode };
  }

  it('switches to the rendered view, waits longer after the source view, and cleans up', async () => {
    const run = deps();
    await printActiveDocument(run.d);
    expect(run.mode()).toBe('preview');
    expect(run.waits).toEqual([400]);
    expect(run.schemes).toEqual(['dark']);
    expect(document.documentElement.hasAttribute('data-print-scheme')).toBe(false);
    await printActiveDocument(run.d);
    expect(run.waits).toEqual([400, 220]);
  });

  it('reports a failed print and ignores a request made during a run', async () => {
    let release!: () => void;
    const run = deps({
      print: () =>
        new Promise<void>((_, reject) => {
          release = () => reject('no printer');
        })
    });
    const first = printActiveDocument(run.d);
    await settle();
    await printActiveDocument(run.d);
    release();
    await first;
    expect(run.waits).toHaveLength(1);
    expect(toast.toasts.at(-1)).toMatchObject({ type: 'error', message: 'Impression impossible', details: 'no printer' });
  });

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

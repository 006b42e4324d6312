import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultExportFilename, runExportWithToast } from './export';
import { runPrint } from './print';
import { printActiveDocument, type PrintDeps } from './printFlow';
import { toast } from '$lib/stores/toast.svelte';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  removeFakeBridge();
  for (const item of toast.toasts) toast.dismiss(item.id);
});

describe('export hand-off', () => {
  it.each([
    [undefined, 'untitled.md'],
    ['folder/', 'untitled.md'],
    ['x/a.MD', 'a.MD'],
    ['notes/b.markdown', 'b.markdown'],
    ['notes/list.txt', 'list.txt.md']
  ])('defaultExportFilename(%s) is %s', (path, name) => expect(defaultExportFilename(path)).toBe(name));

  it('stays silent when the save dialog is cancelled', async () => {
    const fake = installFakeBridge().on('plugin:dialog|save', () => null);
    await runExportWithToast('# A', 'a.md');
    expect(fake.commands()).toEqual(['plugin:dialog|save']);
    expect(toast.toasts).toEqual([]);
  });

  it('writes the chosen file and reports the outcome with French texts', async () => {
    const fake = installFakeBridge().on('plugin:dialog|save', () => '/tmp/a.md');
    await runExportWithToast('# A', 'a.md');
    expect(fake.calls[0].args).toEqual({
      options: {
        title: 'Exporter en Markdown',
        defaultPath: 'a.md',
        filters: [{ name: 'Markdown', extensions: ['md', 'markdown'] }]
      }
    });
    expect(fake.calls[1]).toEqual({ cmd: 'file_export', args: { content: '# A', targetPath: '/tmp/a.md' } });
    expect(toast.toasts.map((x) => [x.type, x.message, x.details])).toEqual([['success', 'Fichier exporté', '/tmp/a.md']]);

    fake.on('file_export', () => {
      throw 'Target parent directory does not exist: /tmp';
    });
    await runExportWithToast('# A', 'a.md');
    expect(toast.toasts.at(-1)).toMatchObject({
      type: 'error',
      message: 'Export impossible',
      details: 'Target parent directory does not exist: /tmp'
    });
  });
});

describe('printing', () => {
  it('falls back to the web view print only on the unsupported-platform answer', async () => {
    const print = vi.fn();
    window.print = print;
    const fake = installFakeBridge().on('print_webview', () => {
      throw 'unsupported-platform';
    });
    await runPrint();
    expect(print).toHaveBeenCalledTimes(1);

    fake.on('print_webview', () => {
      throw 'printer on fire';
    });
    await expect(runPrint()).rejects.toBe('printer on fire');
    expect(print).toHaveBeenCalledTimes(1);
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
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultExportFilename, runExportWithToast } from './export';
import { runPrint } from './print';
import { toast } from '$lib/stores/toast.svelte';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';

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

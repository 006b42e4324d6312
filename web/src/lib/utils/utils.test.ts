import { afterEach, describe, expect, it, vi } from 'vitest';
import { computeDocumentStats, countWords } from './documentStats';
import { humanSize } from './humanSize';
import { defaultExportFilename, runExportWithToast } from '$lib/documents/export';
import { joinPath } from './path';
import { nextThemeMode } from './themeMode';
import { migrateLsKey } from './localStore';
import { openExternalUrl } from '$lib/links/externalLink';
import { runPrint } from '$lib/documents/print';
import { errorText } from '$lib/bridge/errorText';
import { toast } from '$lib/stores/toast.svelte';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';

afterEach(() => {
  removeFakeBridge();
  for (const item of toast.toasts) toast.dismiss(item.id);
  localStorage.clear();
});

describe('document statistics', () => {
  it.each([
    ['', 0],
    ['- [x] Done **now**', 2],
    ['## Title', 1],
    ['[Docs](docs.md)', 1],
    ['snake_case', 1],
    ['---\ntitle: A\n---\nBody text', 2],
    ['---\r\ntitle: A\r\n---\r\nBody text', 6],
    ['1. first\n2. second\n> quoted line', 4],
    ['#hashtag stays', 2],
    ['```js\nconst a = 1;\n```', 5],
    ['word\u00a0word\ufeffword', 3]
  ])('%j counts %i words', (text, words) => {
    expect(countWords(text)).toBe(words);
  });

  it('counts characters and tokens on the raw text and rounds reading time', () => {
    expect(computeDocumentStats('')).toEqual({ words: 0, characters: 0, tokens: 0, readingMinutes: 0 });
    expect(computeDocumentStats('abcde')).toMatchObject({ characters: 5, tokens: 2 });
    const words = (count: number) => computeDocumentStats(Array(count).fill('w').join(' ')).readingMinutes;
    expect([words(1), words(100), words(250), words(300)]).toEqual([1, 1, 1, 2]);
  });
});

describe('small helpers', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 3, '5.0 GB']
  ])('humanSize(%i) is %s', (bytes, text) => expect(humanSize(bytes)).toBe(text));

  it.each([
    [undefined, 'untitled.md'],
    ['folder/', 'untitled.md'],
    ['x/a.MD', 'a.MD'],
    ['notes/b.markdown', 'b.markdown'],
    ['notes/list.txt', 'list.txt.md']
  ])('defaultExportFilename(%s) is %s', (path, name) => expect(defaultExportFilename(path)).toBe(name));

  it('joins vault folders and relative paths', () => {
    expect(joinPath('/home/me/Notes/', '/a/b.md')).toBe('/home/me/Notes/a/b.md');
    expect(joinPath('C:\\Notes', 'a/b.md')).toBe('C:\\Notes/a/b.md');
    expect(joinPath('', 'a.md')).toBe('a.md');
  });

  it('steps through the theme modes in the order the titles announce', () => {
    expect(nextThemeMode('always-dark')).toBe('always-light');
    expect(nextThemeMode('always-light')).toBe('system');
    expect(nextThemeMode('system')).toBe('always-dark');
  });

  it('turns failures into text', () => {
    expect(errorText('Vault not found: x')).toBe('Vault not found: x');
    expect(errorText(new TypeError('bad'))).toBe('TypeError: bad');
  });

  it('moves a legacy storage value only when the new key is empty', () => {
    localStorage.setItem('old', '');
    migrateLsKey('old', 'new');
    expect(localStorage.getItem('new')).toBe('');
    expect(localStorage.getItem('old')).toBeNull();
    localStorage.setItem('old', 'x');
    migrateLsKey('old', 'new');
    expect(localStorage.getItem('new')).toBe('');
    expect(localStorage.getItem('old')).toBe('x');
  });
});

describe('export hand-off', () => {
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

describe('external links', () => {
  it('opens only web addresses, trimmed, with their letter case', async () => {
    const fake = installFakeBridge();
    for (const url of ['  HTTPS://Example.com/A  ', 'mailto:a@b.c', '#top', 'file:///etc/passwd', 'notes/a.md']) {
      await openExternalUrl(url);
    }
    expect(fake.calls).toEqual([{ cmd: 'url_open', args: { url: 'HTTPS://Example.com/A' } }]);
    expect(toast.toasts).toEqual([]);
  });

  it('shows a failure to open as an error toast', async () => {
    installFakeBridge().on('url_open', () => {
      throw 'Failed to open URL';
    });
    await openExternalUrl('https://example.com');
    expect(toast.toasts.at(-1)).toMatchObject({ type: 'error', details: 'Failed to open URL' });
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

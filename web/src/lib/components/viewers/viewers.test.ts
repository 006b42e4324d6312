import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/svelte';
import { languageDataName } from '$lib/editor/codemirror/languages';
import { i18n } from '$lib/i18n';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';
import CodeViewer from './CodeViewer.svelte';
import { base64Size, formatLabel } from './actions';
import { mediaTypeForPath } from '$lib/editor/images/assets';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  i18n.setLocale('en');
  installFakeBridge();
});

afterEach(() => {
  removeFakeBridge();
  i18n.setLocale('fr');
});

describe('viewers', () => {
  it.each([
    ['script.ts', 'JavaScript'],
    ['Program.cs', 'C++'],
    ['run.zsh', 'Shell'],
    ['config.toml', null],
    ['Makefile', null]
  ])('%s is highlighted as %s', (path, name) => {
    expect(languageDataName(path)).toBe(name);
  });

  it('names image types and sizes, and labels formats', () => {
    expect(mediaTypeForPath('a/b.SVG')).toBe('image/svg+xml');
    expect(mediaTypeForPath('a/b.tiff')).toBe('application/octet-stream');
    expect(base64Size('A'.repeat(16384))).toBe(12288);
    expect(formatLabel('pic.png', 'IMG')).toBe('PNG');
    expect(formatLabel('Makefile', 'TXT')).toBe('TXT');
  });

  it('shows a code file read-only with its format pill', async () => {
    i18n.setLocale('fr');
    render(CodeViewer, { vaultId: 'v', relativePath: 'Makefile', content: 'all:\n\techo hi' });
    await settle();
    expect(screen.getByText('Lecture seule · TXT')).toBeTruthy();
    const content = document.querySelector('.cm-content')!;
    expect(content.getAttribute('contenteditable')).toBe('false');
    expect(content.textContent).toContain('echo hi');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import type { FileEntry } from '$lib/bridge/types';
import { languageDataName } from '$lib/editor/codemirror/languages';
import { i18n } from '$lib/i18n';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';
import FileTree from './FileTree.svelte';
import FolderPickerDialog from './FolderPickerDialog.svelte';
import InlineInput from './InlineInput.svelte';
import OutlinePanel from './OutlinePanel.svelte';
import RenameLinksDialog from './RenameLinksDialog.svelte';
import { DRAG_TYPE } from './treeRules';
import CodeViewer from './viewers/CodeViewer.svelte';
import { base64Size, formatLabel, imageMimeType } from './viewers/actions';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const file = (relativePath: string): FileEntry => ({ name: relativePath.split('/').pop()!, relativePath, isDirectory: false });
const folder = (relativePath: string, children: FileEntry[]): FileEntry => ({
  name: relativePath.split('/').pop()!,
  relativePath,
  isDirectory: true,
  children
});

const root = folder('', [
  folder('Alpha', [file('Alpha/notes.md'), file('Alpha/zeta.txt')]),
  folder('work', [folder('work/sub', [file('work/sub/deep.md')]), file('work/b.md')]),
  file('top.md')
]);

const rowNames = () => screen.queryAllByRole('treeitem').map((row) => row.getAttribute('data-path'));

function dataTransfer(types: string[], data: Record<string, string> = {}) {
  return {
    types,
    getData: (type: string) => data[type] ?? '',
    setData: vi.fn(),
    effectAllowed: 'all',
    dropEffect: 'none'
  };
}

beforeEach(() => {
  i18n.setLocale('en');
  installFakeBridge();
});

afterEach(async () => {
  await activeFileStore.close();
  removeFakeBridge();
  i18n.setLocale('fr');
});

describe('file tree', () => {
  it('under a filter opens the paths to matches, shows a matched folder closed, and forgets overrides when the filter changes', async () => {
    const onToggle = vi.fn();
    const view = render(FileTree, { root, filter: 'al', onToggle });
    expect(rowNames()).toEqual(['Alpha']);
    await fireEvent.click(screen.getByText('Alpha'));
    expect(rowNames()).toEqual(['Alpha', 'Alpha/notes.md', 'Alpha/zeta.txt']);
    expect(onToggle).not.toHaveBeenCalled();

    await view.rerender({ root, filter: 'alp', onToggle });
    expect(rowNames()).toEqual(['Alpha']);
  });

  it('opens the ancestors of a deep match', () => {
    render(FileTree, { root, filter: 'deep' });
    expect(rowNames()).toEqual(['work', 'work/sub', 'work/sub/deep.md']);
  });

  it('offers to clear a filter that matches nothing, and restores the persisted expansion', async () => {
    const onClearFilter = vi.fn();
    const view = render(FileTree, { root, filter: 'zzz', expanded: new Set(['work']), onClearFilter });
    expect(screen.getByText('No match for "zzz"')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Clear filter' }));
    expect(onClearFilter).toHaveBeenCalled();
    await view.rerender({ root, filter: '', expanded: new Set(['work']), onClearFilter });
    expect(rowNames()).toEqual(['Alpha', 'work', 'work/sub', 'work/b.md', 'top.md']);
  });

  it('shows Markdown counts on folders and mutes files that are not notes', () => {
    render(FileTree, { root, expanded: new Set(['Alpha']) });
    expect(screen.getByLabelText('2 Markdown files')).toBeTruthy();
    expect(screen.getByLabelText('1 Markdown file')).toBeTruthy();
    expect(screen.getByText('zeta.txt').closest('button')!.classList.contains('muted')).toBe(true);
  });

  it('starts a rename on Enter or a double click; the clicks of a double click still toggle', async () => {
    const onToggle = vi.fn();
    const onStartRename = vi.fn();
    render(FileTree, { root, onToggle, onStartRename });
    const alpha = screen.getByText('Alpha').closest('button')!;
    await fireEvent.keyDown(alpha, { key: 'Enter' });
    await fireEvent.click(alpha);
    await fireEvent.click(alpha);
    await fireEvent.dblClick(alpha);
    expect(onStartRename).toHaveBeenCalledTimes(2);
    expect(onToggle).toHaveBeenCalledTimes(2);
  });

  it('shows the rename field with the name before its extension selected', async () => {
    render(FileTree, { root, renamingPath: 'top.md' });
    const field = screen.getByDisplayValue('top.md') as HTMLInputElement;
    await settle();
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 3]);
  });

  it('moves by drop: onto a folder, onto a file row (the root), and ignores drops that change nothing', async () => {
    const onMoveFile = vi.fn();
    render(FileTree, { root, expanded: new Set(['work']), onMoveFile });
    const drag = (path: string) => dataTransfer([DRAG_TYPE], { [DRAG_TYPE]: path });
    await fireEvent.drop(screen.getByText('Alpha'), { dataTransfer: drag('work/b.md') });
    await fireEvent.drop(screen.getByText('top.md'), { dataTransfer: drag('work/b.md') });
    await fireEvent.drop(screen.getByText('work'), { dataTransfer: drag('work/b.md') });
    await fireEvent.drop(screen.getByText('sub'), { dataTransfer: drag('work') });
    await fireEvent.drop(screen.getByText('top.md'), { dataTransfer: drag('top.md') });
    expect(onMoveFile.mock.calls).toEqual([
      ['work/b.md', 'Alpha'],
      ['work/b.md', '']
    ]);
  });

  it('ignores drags from outside and refuses everything when read-only', async () => {
    const onMoveFile = vi.fn();
    const view = render(FileTree, { root, onMoveFile });
    const outside = dataTransfer(['Files']);
    const over = await fireEvent.dragOver(screen.getByText('Alpha'), { dataTransfer: outside });
    expect(over).toBe(true);

    await view.rerender({ root, onMoveFile, readonly: true });
    const row = screen.getByText('top.md').closest('button')!;
    expect(row.getAttribute('draggable')).toBe('false');
    const accepted = await fireEvent.dragOver(screen.getByText('Alpha'), { dataTransfer: dataTransfer([DRAG_TYPE]) });
    expect(accepted).toBe(true);
    await fireEvent.drop(screen.getByText('Alpha'), { dataTransfer: dataTransfer([DRAG_TYPE], { [DRAG_TYPE]: 'top.md' }) });
    expect(onMoveFile).not.toHaveBeenCalled();
  });
});

describe('inline name field', () => {
  it('cancels when left empty, submits when left with text', async () => {
    const onSubmit = vi.fn();
    const onCancel = vi.fn();
    render(InlineInput, { onSubmit, onCancel });
    const field = screen.getByRole('textbox');
    await fireEvent.blur(field);
    expect(onCancel).toHaveBeenCalledTimes(1);

    const second = render(InlineInput, { onSubmit, onCancel: vi.fn() });
    const other = second.container.querySelector('input')!;
    await fireEvent.input(other, { target: { value: '  name ' } });
    await fireEvent.blur(other);
    expect(onSubmit).toHaveBeenCalledWith('name');
  });

  it('keeps the field with the error when the submission fails, and clears it on the next try', async () => {
    const onSubmit = vi.fn().mockRejectedValueOnce('File exists (os error 17)').mockResolvedValueOnce(undefined);
    render(InlineInput, { defaultValue: 'a.md', onSubmit, onCancel: vi.fn() });
    const field = screen.getByRole('textbox');
    await fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(screen.getByText('File exists (os error 17)')).toBeTruthy();
    await fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(screen.queryByText('File exists (os error 17)')).toBeNull();
  });
});

describe('folder picker', () => {
  const tree = folder('', [folder('a', [folder('a/b', [])]), folder('c', [])]);

  it('lists the root and every folder but the excluded one, and lets the user retry after an error', async () => {
    const onSubmit = vi.fn().mockRejectedValueOnce('Permission denied (os error 13)').mockResolvedValueOnce(undefined);
    render(FolderPickerDialog, { open: true, tree, excludePath: 'a', onSubmit });
    const options = screen.getAllByRole('option').map((option) => option.textContent!.trim());
    expect(options).toEqual(['(vault root)', 'a/b', 'c']);
    await fireEvent.click(screen.getByText('c'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Permission denied (os error 13)');
    await fireEvent.click(screen.getByText('(vault root)'));
    await settle();
    expect(onSubmit.mock.calls).toEqual([['c'], ['']]);
    expect((screen.getByText('Cancel') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('link question', () => {
  it('shows the referrers with their counts and cancels on Escape', async () => {
    const onCancel = vi.fn();
    render(RenameLinksDialog, {
      open: true,
      oldPath: 'a.md',
      newPath: 'b.md',
      referrers: [
        { path: 'x.md', count: 1 },
        { path: 'y.md', count: 3 }
      ],
      onApplyUpdate: vi.fn(),
      onApplyWithout: vi.fn(),
      onCancel
    });
    expect(screen.getByText('2 files link to this file:')).toBeTruthy();
    expect(screen.getByText('3 links')).toBeTruthy();
    await settle();
    expect(document.activeElement?.textContent?.trim()).toBe('Update links');
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalled();
  });
});

describe('outline', () => {
  it('lists the active note’s headings and sends the jump event with line, index and text', async () => {
    const disk = { 'n.md': '---\n# not a heading\n---\n# Title\n```\n# code\n```\n## Notes\n### Notes' };
    installFakeBridge()
      .on('file_read', ({ relativePath }) => disk[relativePath as 'n.md'])
      .on('file_stat', () => ({ sizeBytes: 1, modifiedMs: 1 }));
    await activeFileStore.openFile('v', 'n.md');
    render(OutlinePanel);
    const rows = screen.getAllByRole('listitem').map((row) => row.textContent!.trim());
    expect(rows).toEqual(['Title', 'Notes', 'Notes']);
    const events: unknown[] = [];
    const listener = (event: Event) => events.push((event as CustomEvent).detail);
    window.addEventListener('outline:jumpToHeading', listener);
    await fireEvent.click(screen.getAllByText('Notes')[1]);
    window.removeEventListener('outline:jumpToHeading', listener);
    expect(events).toEqual([{ line: 9, index: 2, text: 'Notes' }]);
  });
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
    expect(imageMimeType('a/b.SVG')).toBe('image/svg+xml');
    expect(imageMimeType('a/b.tiff')).toBe('application/octet-stream');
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

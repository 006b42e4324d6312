import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { bus } from '$lib/bus';
import { i18n } from '$lib/i18n';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { file, folder } from '$lib/testing/entries';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';
import FileTree from './FileTree.svelte';
import FolderPickerDialog from './FolderPickerDialog.svelte';
import InlineInput from './InlineInput.svelte';
import OutlinePanel from './OutlinePanel.svelte';
import RenameLinksDialog from './RenameLinksDialog.svelte';
import { DRAG_TYPE } from '$lib/vault/treeRules';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));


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

describe('file tree in a large vault', () => {
  const many = (count: number) =>
    folder('', [folder('many', Array.from({ length: count }, (_, n) => file(`many/${String(n).padStart(5, '0')}.md`))), file('z.md')]);

  // The test page has no layout: a scrolling box 260 px tall is simulated, rows are 26 px, and
  // the scroll position is held inside the content as a browser holds it.
  function scrollingBox() {
    const box = document.createElement('div');
    box.style.overflowY = 'auto';
    Object.defineProperty(box, 'clientHeight', { value: 260 });
    let offset = 0;
    const contentHeight = () => {
      const list = box.querySelector<HTMLElement>('.rows');
      if (!list) return 0;
      const padding = parseFloat(list.style.paddingTop || '0') + parseFloat(list.style.paddingBottom || '0');
      return padding + list.querySelectorAll('button.row').length * 26;
    };
    Object.defineProperty(box, 'scrollTop', {
      get: () => Math.max(0, Math.min(offset, contentHeight() - 260)),
      set: (value: number) => (offset = value)
    });
    document.body.appendChild(box);
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const top = this.classList.contains('rows') ? -box.scrollTop : 0;
      const height = this.matches('button.row') ? 26 : 0;
      return { top, bottom: top + height, left: 0, right: 0, width: 0, height, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
    return box;
  }

  afterEach(() => {
    vi.restoreAllMocks();
    document.body.innerHTML = '';
  });

  it('puts only the rows in view in the page, and follows the scroll', async () => {
    const box = scrollingBox();
    const view = render(FileTree, { target: box, props: { root: many(10000), expanded: new Set(['many']) } });
    await settle();
    const shown = rowNames();
    expect(shown[0]).toBe('many');
    expect(shown.length).toBeLessThan(40);
    const list = box.querySelector<HTMLElement>('.rows')!;
    expect(list.style.paddingBottom).toBe(`${(10002 - shown.length) * 26}px`);

    box.scrollTop = 26 * 5000;
    box.dispatchEvent(new Event('scroll'));
    await settle();
    expect(rowNames()).toContain('many/04999.md');
    expect(rowNames()).not.toContain('many');

    await view.rerender({ root: many(10000), expanded: new Set() });
    await settle();
    expect(rowNames()).toEqual(['many', 'z.md']);
  });

  it('keeps an open rename field, the dragged row and the focused row in the page while scrolled away', async () => {
    const box = scrollingBox();
    render(FileTree, { target: box, props: { root: many(10000), expanded: new Set(['many']), renamingPath: 'many/00001.md' } });
    await settle();
    const row = (path: string) => box.querySelector<HTMLElement>(`[data-path="${path}"]`)!;
    await fireEvent.focus(row('many/00002.md'));
    await fireEvent.dragStart(row('many/00003.md'), { dataTransfer: dataTransfer([]) });
    box.scrollTop = 26 * 8000;
    box.dispatchEvent(new Event('scroll'));
    await settle();
    expect(screen.getByDisplayValue('00001.md')).toBeTruthy();
    expect(rowNames().slice(0, 2)).toEqual(['many/00002.md', 'many/00003.md']);
    expect(rowNames()).toContain('many/08000.md');
    expect(rowNames()).not.toContain('many/00004.md');
  });

  it('scrolls a row selected from elsewhere into view', async () => {
    const box = scrollingBox();
    const view = render(FileTree, { target: box, props: { root: many(10000), expanded: new Set(['many']) } });
    await settle();
    await view.rerender({ root: many(10000), expanded: new Set(['many']), selectedPath: 'many/09000.md' });
    await settle();
    // Row 9001 (after "many") ends 9002 rows down; the view is 10 rows tall.
    expect(box.scrollTop).toBe(26 * (9002 - 10));
    // The rows follow at the next frame, which a loaded machine may bring after the timer above.
    await vi.waitFor(() => expect(box.querySelector('[data-path="many/09000.md"]')?.getAttribute('aria-selected')).toBe('true'));
  });

  it('shows both entries whose names decode to the same text', () => {
    // Names that differ only in bytes that are not UTF-8 reach the interface with the same path.
    render(FileTree, { root: folder('', [file('a\uFFFD.md'), file('a\uFFFD.md'), file('b.md')]) });
    expect(rowNames()).toEqual(['a\uFFFD.md', 'a\uFFFD.md', 'b.md']);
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

  it('has no keyboard shortcut of its own: Escape leaves it open', async () => {
    const onCancel = vi.fn();
    render(FolderPickerDialog, { open: true, tree, onSubmit: vi.fn(), onCancel });
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onCancel).not.toHaveBeenCalled();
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

  it('runs one answer at a time, ignores Escape meanwhile, and shows a failing answer', async () => {
    let finish = () => {};
    const onApplyUpdate = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const onApplyWithout = vi.fn().mockRejectedValueOnce('Vault is read-only');
    const onCancel = vi.fn();
    const props = { open: true, oldPath: 'a.md', newPath: 'b.md', referrers: [{ path: 'x.md', count: 1 }] };
    render(RenameLinksDialog, { ...props, onApplyUpdate, onApplyWithout, onCancel });
    const buttons = () => screen.getAllByRole('button') as HTMLButtonElement[];
    await fireEvent.click(screen.getByText('Update links'));
    await fireEvent.click(screen.getByText("Don't update"));
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(buttons().map((button) => [button.textContent!.trim(), button.disabled])).toEqual([
      ['Cancel', true],
      ["Don't update", true],
      ['…', true]
    ]);
    expect([onApplyUpdate.mock.calls.length, onApplyWithout.mock.calls.length, onCancel.mock.calls.length]).toEqual([1, 0, 0]);
    // Answered, the question may come again at once: the buttons are back on.
    finish();
    await settle();
    expect(buttons().every((button) => !button.disabled)).toBe(true);
    await fireEvent.click(screen.getByText("Don't update"));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Vault is read-only');
    expect(buttons().every((button) => !button.disabled)).toBe(true);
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
    const stop = bus.on('outline:jumpToHeading', (detail) => events.push(detail));
    await fireEvent.click(screen.getAllByText('Notes')[1]);
    stop();
    expect(events).toEqual([{ line: 9, index: 2, text: 'Notes' }]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { i18n } from '$lib/i18n';
import Editor from './Editor.svelte';
import { flushPendingEdits } from '$lib/stores/pendingEdits';

const NOTE = '---\ntitle:   "Kept"   # as typed\n---\n\n# Heading\n\nBody text\n';

beforeEach(() => i18n.setLocale('en'));
afterEach(() => {
  document.body.innerHTML = '';
});

function richElement() {
  return document.querySelector('[data-editor="blocknote"]') as HTMLElement;
}

async function loaded() {
  await vi.waitFor(() => expect(richElement()?.getAttribute('contenteditable')).toBe('true'), { timeout: 10_000 });
}

function insertLink(href: string, text: string) {
  window.dispatchEvent(new CustomEvent('editor:insertLink', { detail: { href, text } }));
}

describe('editor', () => {
  it("warms up hidden and out of the page's reach, and leaves its editor to the next note", async () => {
    const { warmUpRichView } = await import('$lib/editor/richView');
    const { showInEditor } = await import('./editorWarmUp');
    const { findStore } = await import('$lib/editor/find/find.svelte');
    const { editorSelectionStore } = await import('$lib/agent/selection.svelte');
    const { BlockNoteEditor } = await import('@blocknote/core');
    editorSelectionStore.set("the note's selection");
    findStore.setQuery('Section');
    const seen: Array<{ noteEditors: number; matches: number; inserted: boolean }> = [];
    await warmUpRichView(showInEditor('dark'), () => false, async () => {
      flushSync();
      const host = document.querySelector('[data-warm-up]');
      if (!host?.querySelector('h2')) return;
      // A command meant for the note's editor, sent while the warm-up's is shown.
      insertLink('x.md', 'Inserted');
      flushSync();
      seen.push({
        noteEditors: document.querySelectorAll('[data-editor="blocknote"]:not([data-warm-up])').length,
        matches: findStore.matchCount,
        inserted: host.textContent!.includes('Inserted')
      });
    });
    findStore.setQuery('');
    // Shown for a few steps, none of them a note's editor to the page: no find, no commands.
    expect(seen.length).toBeGreaterThan(1);
    expect(seen.every((step) => step.noteEditors === 0 && step.matches === 0 && !step.inserted)).toBe(true);
    // Its going clears no selection of the note's.
    expect(editorSelectionStore.text).toBe("the note's selection");
    expect(document.querySelector('[data-editor="blocknote"]')).toBeNull();

    const built = vi.spyOn(BlockNoteEditor, 'create');
    render(Editor, { content: '# Next\n' });
    await loaded();
    expect(built).not.toHaveBeenCalled();
    expect(richElement().hasAttribute('data-warm-up')).toBe(false);
    expect(richElement().querySelector('h1')?.textContent).toBe('Next');
    expect(richElement().textContent).not.toContain('Section');
    built.mockRestore();
  });

  it('reports source edits as the whole text once typing pauses or at a flush, and keeps a read-only text area', async () => {
    const onChange = vi.fn();
    const { rerender } = render(Editor, { content: NOTE, mode: 'source', onChange });
    const area = screen.getByRole('textbox', { name: 'Markdown source' }) as HTMLTextAreaElement;
    expect(area.value).toBe(NOTE);
    await fireEvent.input(area, { target: { value: NOTE + 'm' } });
    await fireEvent.input(area, { target: { value: NOTE + 'more' } });
    expect(onChange).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(onChange).toHaveBeenCalledTimes(1));
    expect(onChange).toHaveBeenLastCalledWith(NOTE + 'more');
    await fireEvent.input(area, { target: { value: NOTE + 'more!' } });
    flushPendingEdits();
    expect(onChange).toHaveBeenCalledTimes(2);
    expect(onChange).toHaveBeenLastCalledWith(NOTE + 'more!');
    await rerender({ content: NOTE + 'more!', mode: 'source', onChange, readonly: true });
    expect(area.readOnly).toBe(true);
  });

  it('reports a source edit still waiting when the view switches to rich', async () => {
    const onChange = vi.fn();
    const { rerender } = render(Editor, { content: 'Old\n', mode: 'source', onChange });
    const area = screen.getByRole('textbox', { name: 'Markdown source' }) as HTMLTextAreaElement;
    await fireEvent.input(area, { target: { value: 'Old and new\n' } });
    await rerender({ content: 'Old\n', mode: 'preview', onChange });
    expect(onChange).toHaveBeenCalledWith('Old and new\n');
  });

  it('opens a note without reporting it, and saves a body edit with the front matter unchanged', async () => {
    const onChange = vi.fn();
    render(Editor, { content: NOTE, onChange });
    await loaded();
    expect(richElement().querySelector('h1')?.textContent).toBe('Heading');
    expect(screen.getByRole('button', { name: /Frontmatter/ }).textContent).toContain('1 key');
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(onChange).not.toHaveBeenCalled();

    insertLink('other.md', 'Other');
    await vi.waitFor(() => expect(onChange).toHaveBeenCalled());
    const saved = onChange.mock.lastCall![0] as string;
    expect(saved.startsWith('---\ntitle:   "Kept"   # as typed\n---\n\n')).toBe(true);
    expect(saved).toContain('[Other](other.md)');
  });

  it('reports rich edits once typing pauses, and at once when flushed or left for the source view', async () => {
    const onChange = vi.fn();
    const { rerender } = render(Editor, { content: 'First\n', onChange });
    await loaded();
    insertLink('a.md', 'A');
    insertLink('b.md', 'B');
    expect(onChange).not.toHaveBeenCalled();
    flushPendingEdits();
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange.mock.lastCall![0]).toContain('[A](a.md) [B](b.md)');
    // Nothing is left to report: neither the flush nor the pause writes the note again.
    flushPendingEdits();
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(onChange).toHaveBeenCalledTimes(1);

    insertLink('c.md', 'C');
    await rerender({ content: onChange.mock.lastCall![0], mode: 'source', onChange });
    expect(onChange).toHaveBeenCalledTimes(2);
    expect(onChange.mock.lastCall![0]).toContain('[C](c.md)');
  });

  it('writes a structured front-matter edit before the body', async () => {
    const onChange = vi.fn();
    render(Editor, { content: 'Body\n', onChange });
    await loaded();
    await fireEvent.click(screen.getByRole('button', { name: 'Frontmatter' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Edit frontmatter' }));
    await fireEvent.click(screen.getByRole('button', { name: /Add field/ }));
    await fireEvent.input(screen.getByRole('textbox', { name: 'Key' }), { target: { value: 'title' } });
    await fireEvent.input(screen.getByRole('textbox', { name: 'Value' }), { target: { value: 'Hello' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    await vi.waitFor(() => expect(onChange).toHaveBeenLastCalledWith('---\ntitle: Hello\n---\n\nBody\n'));
  });

  it('saves a front-matter edit still inside its delay when pending edits are flushed (window close)', async () => {
    const onChange = vi.fn();
    render(Editor, { content: '---\r\ntitle: Old\r\n---\r\n\r\nBody\r\n', onChange });
    await loaded();
    await fireEvent.click(screen.getByRole('button', { name: /^Frontmatter/ }));
    expect(screen.getByText('Old')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Edit frontmatter' }));
    await fireEvent.input(screen.getByRole('textbox', { name: 'Value' }), { target: { value: 'New' } });
    expect(onChange).not.toHaveBeenCalled();
    flushPendingEdits();
    expect(onChange).toHaveBeenLastCalledWith('---\r\ntitle: New\r\n---\r\n\r\nBody\r\n');
  });

  it('keeps unsaved text across a language switch without reporting it', async () => {
    const onChange = vi.fn();
    render(Editor, { content: 'First\n', onChange });
    await loaded();
    insertLink('x.md', 'X');
    await vi.waitFor(() => expect(onChange).toHaveBeenCalledTimes(1));
    const before = richElement().textContent;
    const first = richElement().firstElementChild;
    i18n.setLocale('fr');
    flushSync();
    await vi.waitFor(() => expect(richElement().firstElementChild).not.toBe(first), { timeout: 10_000 });
    await loaded();
    expect(richElement().textContent).toBe(before);
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it('shows an edit made in the source view when switching back to the rich view', async () => {
    const onChange = vi.fn();
    const { rerender } = render(Editor, { content: 'Old\n', mode: 'source', onChange });
    await rerender({ content: 'New words\n', mode: 'source', onChange });
    await rerender({ content: 'New words\n', mode: 'preview', onChange });
    await loaded();
    expect(richElement().textContent).toBe('New words');
    expect(onChange).not.toHaveBeenCalled();
  });

  it('jumps to a line in the source view, and asks for the source view from the rich view', async () => {
    const toggles = vi.fn();
    window.addEventListener('app:toggleEditorMode', toggles);
    const { rerender } = render(Editor, { content: NOTE, mode: 'preview' });
    window.dispatchEvent(new CustomEvent('editor:jumpToLine', { detail: { lineNumber: 5 } }));
    expect(toggles).toHaveBeenCalledTimes(1);
    await rerender({ content: NOTE, mode: 'source' });
    await new Promise((resolve) => setTimeout(resolve, 80));
    const area = screen.getByRole('textbox', { name: 'Markdown source' }) as HTMLTextAreaElement;
    expect(area.value.slice(area.selectionStart, area.selectionEnd)).toBe('# Heading');
    window.dispatchEvent(new CustomEvent('outline:jumpToHeading', { detail: { line: 7, index: 0, text: 'x' } }));
    expect(area.value.slice(area.selectionStart, area.selectionEnd)).toBe('Body text');
    window.removeEventListener('app:toggleEditorMode', toggles);
  });
});

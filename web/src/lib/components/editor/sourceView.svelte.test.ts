import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { i18n } from '$lib/i18n';
import Editor from './Editor.svelte';
import { flushPendingEdits } from '$lib/stores/pendingEdits';
import { findStore } from '$lib/editor/find/find.svelte';
import { tick } from 'svelte';

beforeEach(() => i18n.setLocale('en'));
afterEach(() => {
  document.body.innerHTML = '';
});

const area = () => screen.getByRole('textbox', { name: 'Markdown source' }) as HTMLTextAreaElement;

describe('source view of a note with CRLF line ends', () => {
  it('saves only the typed bytes across a trip to the rich view, and the original bytes once undone', async () => {
    const note = '# Title\r\n\r\nFirst line\r\nsecond line\n\r\n- item\r\n';
    let content = note;
    const onChange = vi.fn((text: string) => (content = text));
    const { rerender } = render(Editor, { content, mode: 'source', onChange });
    expect(area().value).toBe('# Title\n\nFirst line\nsecond line\n\n- item\n');

    await fireEvent.input(area(), { target: { value: area().value.replace('First', 'FirstX') } });
    area().setSelectionRange(18, 18);
    flushPendingEdits();
    expect(content).toBe(note.replace('First', 'FirstX'));
    // The text reported comes back as the content: the area keeps its caret.
    await rerender({ content, mode: 'source', onChange });
    expect(area().selectionStart).toBe(18);

    await rerender({ content, mode: 'preview', onChange });
    await vi.waitFor(() => expect(document.querySelector('[data-editor="blocknote"] h1')?.textContent).toBe('Title'), { timeout: 10_000 });
    await rerender({ content, mode: 'source', onChange });
    expect(onChange).toHaveBeenCalledTimes(1);

    await fireEvent.input(area(), { target: { value: area().value.replace('item', 'item\nnext') } });
    flushPendingEdits();
    expect(content).toBe(note.replace('First', 'FirstX').replace('item', 'item\r\nnext'));

    // Undo in the area brings its value back to the note as opened.
    await fireEvent.input(area(), { target: { value: '# Title\n\nFirst line\nsecond line\n\n- item\n' } });
    flushPendingEdits();
    expect(content).toBe(note);
  });
});

describe('find in the source view of a note with CRLF and lone CR line ends', () => {
  it('selects each match where the text area shows it', async () => {
    const note = 'one\r\ntwo\rthree\r\n\r\nneedle here\nand a needle\r\nNEEDLE\r';
    render(Editor, { content: note, mode: 'source' });
    const shown = area().value;
    const expected = [...shown.matchAll(/needle/gi)].map((match) => match.index);
    expect(expected).toHaveLength(3);
    findStore.setQuery('needle');
    try {
      for (const [index, start] of expected.entries()) {
        findStore.activeIndex = index;
        await tick();
        expect([area().selectionStart, area().selectionEnd]).toEqual([start, start + 'needle'.length]);
      }
      expect(findStore.matchCount).toBe(3);
    } finally {
      findStore.setQuery('');
    }
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { i18n } from '$lib/i18n';
import { helpStore } from '$lib/help/helpStore.svelte';
import HelpOverlay from '$lib/components/help/HelpOverlay.svelte';
import CommandPalette from './CommandPalette.svelte';
import FileMode from './FileMode.svelte';
import SearchMode from './SearchMode.svelte';
import { SEARCH_DELAY_MS } from './searchSession.svelte';
import type { SearchMatch } from '$lib/bridge/types';

afterEach(() => {
  cleanup();
  helpStore.close();
});

function renderShell(itemCount: number) {
  const props = {
    open: true,
    placeholder: 'Type',
    itemCount,
    query: '',
    selectedIndex: 0,
    mode: 'command' as const,
    onClose: vi.fn(),
    onQueryChange: vi.fn(),
    onActivate: vi.fn(),
    onCycleMode: vi.fn()
  };
  render(CommandPalette, props);
  return { props, input: screen.getByRole('textbox', { name: 'Type' }) };
}

describe('palette frame keys', () => {
  it('wraps the selection, activates the selected row and cycles with Tab', async () => {
    const { props, input } = renderShell(3);
    await fireEvent.keyDown(input, { key: 'ArrowUp' });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(props.onActivate).toHaveBeenLastCalledWith(2);
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(props.onActivate).toHaveBeenLastCalledWith(0);
    await fireEvent.keyDown(input, { key: 'Tab', shiftKey: true });
    expect(props.onCycleMode).toHaveBeenCalledWith(-1);
    await fireEvent.keyDown(input, { key: 'Escape' });
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it('does nothing on Enter or arrows without rows, and reports edits', async () => {
    const { props, input } = renderShell(0);
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(props.onActivate).not.toHaveBeenCalled();
    await fireEvent.input(input, { target: { value: '@x' } });
    expect(props.onQueryChange).toHaveBeenCalledWith('@x');
  });
});

describe('help page', () => {
  it('searches in the interface language; Escape clears the search, then closes', async () => {
    i18n.setLocale('en');
    render(HelpOverlay);
    helpStore.open();
    await tick();
    const search = await screen.findByRole('searchbox', { name: 'Search help' });
    expect(document.querySelectorAll('.help-section')).toHaveLength(14);
    await fireEvent.input(search, { target: { value: 'PALETTE' } });
    const shown = [...document.querySelectorAll<HTMLElement>('.help-section')].map((node) => node.dataset.sectionId);
    expect(shown).toContain('palette');
    expect(shown.length).toBeLessThan(14);
    expect(helpStore.activeSectionId).toBe(shown[0]);
    await fireEvent.input(search, { target: { value: 'zzzz' } });
    expect(screen.getByText('No results')).toBeTruthy();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect((search as HTMLInputElement).value).toBe('');
    expect(helpStore.isOpen).toBe(true);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(helpStore.isOpen).toBe(false);
  }, 30_000);
});

describe('file rows', () => {
  it('draws a long ranking a page at a time, always down to the selected row', async () => {
    const ranked = Array.from({ length: 300 }, (_, index) => ({
      entry: { vaultId: 'v', relativePath: `n${index}.md`, name: `n${index}.md` }
    }));
    const view = render(FileMode, { ranked, listEmpty: false, selectedIndex: 0, onActivate: vi.fn() });
    expect(document.querySelectorAll('.palette-row')).toHaveLength(50);
    await view.rerender({ ranked, listEmpty: false, selectedIndex: 249, onActivate: vi.fn() });
    expect(document.querySelectorAll('.palette-row')).toHaveLength(250);
    expect(document.querySelector('[aria-selected="true"]')?.getAttribute('data-path')).toBe('n249.md');
  }, 30_000);
});

describe('search mode while the search runs', () => {
  it('shows the first batch of hits before the search ends, then the whole answer', async () => {
    vi.useFakeTimers();
    try {
      i18n.setLocale('en');
      const hit = (line: number) => ({ lineNumber: line, lineContent: `the needle ${line}`, matchStart: 4, matchEnd: 10 });
      let sendBatch: (matches: SearchMatch[]) => void = () => {};
      let answer: (matches: SearchMatch[]) => void = () => {};
      const progressiveRunner = vi.fn(
        (_vaultId: string, _query: string, onMatches: (matches: SearchMatch[]) => void) =>
          new Promise<SearchMatch[]>((resolve) => {
            sendBatch = onMatches;
            answer = resolve;
          })
      );
      const onRows = vi.fn();
      render(SearchMode, { query: 'needle', vaultId: 'v', selectedIndex: 0, onRows, onActivate: vi.fn(), progressiveRunner });
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
      expect(progressiveRunner).toHaveBeenCalledTimes(1);
      expect(screen.getByText('Searching…')).toBeTruthy();

      const first = { relativePath: 'first.md', hits: [hit(3)] };
      sendBatch([first]);
      await tick();
      expect(screen.queryByText('Searching…')).toBeNull();
      expect(screen.getAllByRole('option').map((row) => row.getAttribute('data-path'))).toEqual(['first.md']);
      expect(onRows).toHaveBeenLastCalledWith([{ relativePath: 'first.md', lineNumber: 3 }]);

      sendBatch([{ relativePath: 'second.md', hits: [hit(1), hit(8)] }]);
      await tick();
      expect(screen.getAllByRole('option')).toHaveLength(3);

      answer([first, { relativePath: 'second.md', hits: [hit(1), hit(8)] }, { relativePath: 'third.md', hits: [hit(2)] }]);
      await vi.advanceTimersByTimeAsync(0);
      expect(screen.getAllByRole('option').map((row) => `${row.getAttribute('data-path')}:${row.getAttribute('data-line')}`)).toEqual([
        'first.md:3',
        'second.md:1',
        'second.md:8',
        'third.md:2'
      ]);
    } finally {
      vi.useRealTimers();
    }
  });
});

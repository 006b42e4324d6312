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
  });
});

describe('file rows', () => {
  const ranking = (count: number, prefix: string) =>
    Array.from({ length: count }, (_, index) => ({
      entry: { vaultId: 'v', relativePath: `dir/${prefix}${index}.md`, name: `${prefix}${index}.md` },
      matchInName: [0],
      matchInPath: [0, 4]
    }));
  const paths = () => [...document.querySelectorAll('.palette-row')].map((row) => row.getAttribute('data-path'));

  it('draws only the rows in sight of a long ranking, and the selected row wherever it is', async () => {
    const ranked = ranking(10000, 'n');
    const onActivate = vi.fn();
    const view = render(FileMode, { ranked, listEmpty: false, selectedIndex: 0, onActivate });
    const drawn = paths();
    expect(drawn[0]).toBe('dir/n0.md');
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(40);
    expect(document.querySelector('.palette-row .name')?.innerHTML).toBe('<mark>n</mark>0.md');
    expect(document.querySelector('.palette-row .palette-muted')?.innerHTML).toBe('<mark>d</mark>ir/');

    // Arrow up from the first row selects the last one: it is drawn, selected and clicks to itself.
    await view.rerender({ ranked, listEmpty: false, selectedIndex: 9999, onActivate });
    const selected = document.querySelector<HTMLElement>('[aria-selected="true"]');
    expect(selected?.getAttribute('data-path')).toBe('dir/n9999.md');
    expect(document.querySelectorAll('.palette-row').length).toBeLessThan(40);
    await fireEvent.click(selected!);
    expect(onActivate).toHaveBeenCalledWith(9999);
  });

  it('reuses the row elements for the next key and shows the new ranking in them', async () => {
    const view = render(FileMode, { ranked: ranking(500, 'a'), listEmpty: false, selectedIndex: 0, onActivate: vi.fn() });
    const before = [...document.querySelectorAll('.palette-row')];
    await view.rerender({ ranked: ranking(300, 'b'), listEmpty: false, selectedIndex: 0, onActivate: vi.fn() });
    const after = [...document.querySelectorAll('.palette-row')];
    expect(after[0]).toBe(before[0]);
    // A broad key leaves the scrolled height as it was: one page of rows, not the whole ranking.
    const height = () => document.querySelector<HTMLElement>('[data-scrolls-itself]')?.style.height;
    expect(height()).toBe(`${100 * 32}px`);
    expect(paths()[0]).toBe('dir/b0.md');
    expect(after[0].querySelector('.name')?.textContent).toBe('b0.md');
    await view.rerender({ ranked: ranking(2, 'c'), listEmpty: false, selectedIndex: 0, onActivate: vi.fn() });
    expect(paths()).toEqual(['dir/c0.md', 'dir/c1.md']);
    expect(height()).toBe(`${2 * 32}px`);
  });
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

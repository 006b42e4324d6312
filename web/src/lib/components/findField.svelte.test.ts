import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import FindField from './FindField.svelte';
import type { FindController } from '$lib/editor/find/findController';

// A find store reduced to its rules: the editor's report of two matches is simulated by setQuery.
class TwoMatchFind implements FindController {
  query = $state('');
  activeIndex = $state(-1);
  matchCount = $state(0);
  focusSeq = $state(0);
  setQuery(query: string) {
    this.query = query;
    this.matchCount = query === '' ? 0 : 2;
    this.activeIndex = query === '' ? -1 : 0;
  }
  next() {
    if (this.matchCount) this.activeIndex = (this.activeIndex + 1) % this.matchCount;
  }
  previous() {
    if (this.matchCount) this.activeIndex = this.activeIndex <= 0 ? this.matchCount - 1 : this.activeIndex - 1;
  }
}

describe('in-document find field', () => {
  it('moves between matches with Enter and Shift+Enter and clears with Escape', async () => {
    const find = new TwoMatchFind();
    const { container } = render(FindField, { find, variant: 'top' });
    const field = screen.getByRole('textbox') as HTMLInputElement;
    const counter = () => container.querySelector('.counter')?.textContent ?? '';

    // Without a query neither the counter nor its buttons show.
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    await fireEvent.input(field, { target: { value: 'ab' } });
    expect(counter()).toBe('1/2');
    expect(screen.queryAllByRole('button')).toHaveLength(3);
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(counter()).toBe('2/2');
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(counter()).toBe('1/2');
    await fireEvent.keyDown(field, { key: 'Enter', shiftKey: true });
    expect(counter()).toBe('2/2');

    field.focus();
    await fireEvent.keyDown(field, { key: 'Escape' });
    expect(find.query).toBe('');
    expect(document.activeElement).toBe(field);
    await fireEvent.keyDown(field, { key: 'Escape' });
    expect(document.activeElement).not.toBe(field);
  });

  it('takes the focus on a find request but not when it appears', () => {
    const find = new TwoMatchFind();
    find.focusSeq = 3;
    render(FindField, { find, variant: 'floating' });
    const field = screen.getByRole('textbox');
    expect(document.activeElement).not.toBe(field);
    find.focusSeq = 4;
    flushSync();
    expect(document.activeElement).toBe(field);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { i18n } from '$lib/i18n';
import FrontmatterBlock from './FrontmatterBlock.svelte';

beforeEach(() => {
  i18n.setLocale('en');
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

function setup(props: Record<string, unknown> = {}) {
  const onChange = vi.fn();
  const view = render(FrontmatterBlock, { onChange, ...props });
  return { onChange, ...view };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });

describe('front-matter block', () => {
  it('adds a first field to a note without front matter', async () => {
    const { onChange } = setup();
    expect(button('Frontmatter').getAttribute('aria-expanded')).toBe('false');
    await fireEvent.click(button(/^Frontmatter/));
    expect(screen.getByText('No keys')).toBeTruthy();
    await fireEvent.click(button('Edit frontmatter'));
    await fireEvent.click(button(/Add field/));
    await fireEvent.input(screen.getByRole('textbox', { name: 'Key' }), { target: { value: 'title' } });
    await fireEvent.input(screen.getByRole('textbox', { name: 'Value' }), { target: { value: 'Hello' } });
    vi.advanceTimersByTime(199);
    expect(onChange).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(onChange.mock.calls).toEqual([[{ title: 'Hello' }]]);
    await fireEvent.click(button('Done'));
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('undoes committed edits on Cancel, emits nothing for an untouched edit, and flushes when destroyed', async () => {
    const at = new Date('2026-05-14T10:30:00.000Z');
    const { onChange, unmount } = setup({ data: { a: 'x', at } });
    await fireEvent.click(button(/^Frontmatter/));
    await fireEvent.click(button('Edit frontmatter'));
    const datetime = screen.getByLabelText('Date value') as HTMLInputElement;
    expect(datetime.value).toMatch(/^2026-05-1\dT\d{2}:30$/);
    await fireEvent.click(button('Cancel'));
    expect(onChange).not.toHaveBeenCalled();

    await fireEvent.click(button('Edit frontmatter'));
    await fireEvent.input(screen.getByRole('textbox', { name: 'Value' }), { target: { value: 'y' } });
    vi.advanceTimersByTime(200);
    expect(onChange).toHaveBeenLastCalledWith({ a: 'y', at });
    await fireEvent.click(button('Cancel'));
    expect(onChange).toHaveBeenLastCalledWith({ a: 'x', at });

    await fireEvent.click(button('Edit frontmatter'));
    await fireEvent.click(screen.getAllByRole('button', { name: 'Delete field' })[0]);
    unmount();
    expect(onChange).toHaveBeenLastCalledWith({ at });
  });

  it('edits tags with Enter, comma and Backspace', async () => {
    const { onChange } = setup({ data: { tags: ['a'] } });
    await fireEvent.click(button(/^Frontmatter/));
    await fireEvent.click(button('Edit frontmatter'));
    const input = screen.getByRole('textbox', { name: 'New tag' });
    await fireEvent.input(input, { target: { value: 'b' } });
    await fireEvent.keyDown(input, { key: ',' });
    await fireEvent.input(input, { target: { value: 'a' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect((input as HTMLInputElement).value).toBe('');
    vi.advanceTimersByTime(200);
    expect(onChange).toHaveBeenLastCalledWith({ tags: ['a', 'b'] });
    await fireEvent.keyDown(input, { key: 'Backspace' });
    vi.advanceTimersByTime(200);
    expect(onChange).toHaveBeenLastCalledWith({ tags: ['a'] });
  });

  it('shows a parse error and refuses an invalid raw draft', async () => {
    const { onChange } = setup({
      parseError: 'Frontmatter must be a YAML mapping (key: value pairs) at the top level.',
      raw: '- a'
    });
    expect(screen.getByRole('alert').textContent).toContain('Invalid frontmatter');
    expect(screen.getByText('- a')).toBeTruthy();
    await fireEvent.click(button('Edit raw YAML'));
    const area = screen.getByRole('textbox') as HTMLTextAreaElement;
    expect(area.value).toBe('- a');
    expect(area.getAttribute('aria-invalid')).toBe('true');
    expect((button('Done') as HTMLButtonElement).disabled).toBe(true);
    expect((button('Structured mode') as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.input(area, { target: { value: 'a: 1' } });
    expect((button('Done') as HTMLButtonElement).disabled).toBe(false);
    await fireEvent.input(area, { target: { value: '- b' } });
    await fireEvent.click(button('Cancel'));
    expect(onChange).not.toHaveBeenCalled();
  });

  it('switches from raw to structured editing and applies valid YAML', async () => {
    const { onChange } = setup({ data: { a: 1 } });
    await fireEvent.click(button(/^Frontmatter/));
    await fireEvent.click(button('Edit frontmatter'));
    await fireEvent.click(button('Raw YAML'));
    const area = screen.getByRole('textbox') as HTMLTextAreaElement;
    expect(area.value).toBe('a: 1\n');
    await fireEvent.input(area, { target: { value: 'a: 2\nb: [x]' } });
    await fireEvent.click(button('Structured mode'));
    expect(onChange).toHaveBeenLastCalledWith({ a: 2, b: ['x'] });
    expect(screen.getByText('x')).toBeTruthy();
    await fireEvent.click(button('Cancel'));
    expect(onChange).toHaveBeenLastCalledWith({ a: 2, b: ['x'] });
  });

  it('reads values in the active language', async () => {
    setup({ data: { nine: 'abcdefghi'.split(''), flag: true, nums: [1, 2, 3], many: Array(9).fill(1) } });
    await fireEvent.click(button(/Frontmatter/));
    expect(button(/4 keys/)).toBeTruthy();
    expect(document.querySelectorAll('.fm-chip')).toHaveLength(9);
    expect(screen.getByText('yes')).toBeTruthy();
    expect(screen.getByText('1, 2, 3')).toBeTruthy();
    expect(screen.getByText('(complex value — edit in raw mode)')).toBeTruthy();
    i18n.setLocale('fr');
    flushSync();
    expect(screen.getByText('oui')).toBeTruthy();
  });

  it('remembers the fold per note and resets when the note changes', async () => {
    const { frontmatterFoldState } = await import('$lib/frontmatter/foldState.svelte');
    const { rerender } = setup({ data: { a: 1 }, fileKey: 'v::one.md' });
    await fireEvent.click(button(/^Frontmatter/));
    expect(frontmatterFoldState.getCollapsed('v::one.md')).toBe(false);
    await fireEvent.click(button('Edit frontmatter'));
    await rerender({ data: { a: 1 }, fileKey: 'v::two.md' });
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(button(/^Frontmatter/).getAttribute('aria-expanded')).toBe('false');
    await rerender({ data: { a: 1 }, fileKey: 'v::one.md' });
    expect(button(/^Frontmatter/).getAttribute('aria-expanded')).toBe('true');
  });
});

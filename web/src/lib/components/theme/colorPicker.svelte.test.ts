import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import ColorPicker from './ColorPicker.svelte';

function open(value: string) {
  const anchor = document.createElement('button');
  document.body.appendChild(anchor);
  const calls = { onInput: vi.fn(), onCommit: vi.fn(), onClose: vi.fn() };
  render(ColorPicker, { props: { value, anchor, ...calls } });
  const field = document.querySelector('[data-color-picker] input') as HTMLInputElement;
  return { field, anchor, ...calls };
}

describe('colour picker', () => {
  it('emits normalised hex, passes safe colour functions unchanged, and refuses the rest', async () => {
    const { field, onInput, onCommit } = open('#82b89a');
    expect(field.value).toBe('#82b89a');
    await fireEvent.input(field, { target: { value: 'ABC' } });
    expect(onInput).toHaveBeenLastCalledWith('#aabbcc');
    await fireEvent.input(field, { target: { value: 'oklch(70% 0.1 150)' } });
    expect(onInput).toHaveBeenLastCalledWith('oklch(70% 0.1 150)');
    expect(document.querySelector('.square')!.classList.contains('inert')).toBe(true);
    onInput.mockClear();
    for (const bad of ['#12', 'url(x)', 'red']) await fireEvent.input(field, { target: { value: bad } });
    expect(onInput).not.toHaveBeenCalled();
    await fireEvent.change(field);
    expect(onCommit).not.toHaveBeenCalled();
    expect(field.classList.contains('invalid')).toBe(true);
  });

  it('closes on Escape and on a press outside, not on its swatch', async () => {
    const { anchor, onClose } = open('var(--x)');
    await fireEvent.pointerDown(anchor);
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.pointerDown(document.body);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

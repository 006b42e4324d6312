import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import ResizeHandle from './ResizeHandle.svelte';

function pointer(type: string, x: number, y: number) {
  const event = new MouseEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true });
  return event as unknown as PointerEvent;
}

describe('resize handle', () => {
  it.each([
    ['right', 240, [100, 0], [130, 0], 270],
    ['left', 260, [500, 0], [470, 0], 290],
    ['down', 200, [0, 300], [0, 190], 90]
  ] as const)('%s from %i proposes the dragged size', async (direction, size, from, to, proposed) => {
    const onResize = vi.fn();
    render(ResizeHandle, { size, direction, onResize, ariaLabel: 'Redimensionner la sidebar' });
    const bar = screen.getByRole('separator', { name: 'Redimensionner la sidebar' });
    expect(bar.getAttribute('aria-orientation')).toBe(direction === 'down' ? 'horizontal' : 'vertical');

    await fireEvent(bar, pointer('pointerdown', from[0], from[1]));
    expect(document.body.style.cursor).toBe(direction === 'down' ? 'row-resize' : 'col-resize');
    window.dispatchEvent(pointer('pointermove', to[0], to[1]));
    expect(onResize).toHaveBeenLastCalledWith(proposed);

    window.dispatchEvent(pointer('pointerup', to[0], to[1]));
    window.dispatchEvent(pointer('pointermove', 0, 0));
    expect(onResize).toHaveBeenCalledTimes(1);
    expect(document.body.style.cursor).toBe('');
  });

  it('ends a drag when it is unmounted mid-way', async () => {
    const onResize = vi.fn();
    const { unmount } = render(ResizeHandle, { size: 200, direction: 'right', onResize });
    await fireEvent(screen.getByRole('separator', { name: 'Redimensionner' }), pointer('pointerdown', 0, 0));
    unmount();
    window.dispatchEvent(pointer('pointermove', 50, 0));
    expect(onResize).not.toHaveBeenCalled();
    expect(document.body.style.userSelect).toBe('');
  });
});

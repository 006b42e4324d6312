import { fireEvent, render } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import BlockNoteSlashMenu from './BlockNoteSlashMenu.svelte';
import type { EditorMenus, SlashItem } from '$lib/editor/menus/editorMenus.svelte';

function fakeMenus(items: SlashItem[]) {
  const menus = $state({
    slash: { show: true, referencePos: { top: 10, left: 10, bottom: 30, right: 20, width: 10, height: 20 }, query: '', triggerCharacter: '/', items },
    pickSlashItem: vi.fn(),
    closeSlashMenu: vi.fn()
  });
  return menus;
}

const item = (key: string, group: string): SlashItem => ({ key, title: key, group, onItemClick: () => {} });

describe('slash menu', () => {
  it('groups items, moves the highlight in list order with wrap-around and picks with Enter', async () => {
    const items = [item('a', 'One'), item('b', 'Two'), item('c', 'One')];
    const menus = fakeMenus(items);
    const { container } = render(BlockNoteSlashMenu, { menus: menus as unknown as EditorMenus });
    await Promise.resolve();
    expect([...container.querySelectorAll('.group')].map((group) => group.textContent)).toEqual(['One', 'Two']);
    expect([...container.querySelectorAll('[data-key]')].map((row) => row.getAttribute('data-key'))).toEqual(['a', 'c', 'b']);
    await fireEvent.keyDown(window, { key: 'ArrowUp' });
    await fireEvent.keyDown(window, { key: 'Enter' });
    expect(menus.pickSlashItem).toHaveBeenCalledWith(items[2]);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(menus.closeSlashMenu).toHaveBeenCalled();
  });

  it('lets other keys reach the editor', async () => {
    const menus = fakeMenus([item('a', 'One')]);
    render(BlockNoteSlashMenu, { menus: menus as unknown as EditorMenus });
    const event = new KeyboardEvent('keydown', { key: 'h', cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });
});

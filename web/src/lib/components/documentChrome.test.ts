import { afterEach, describe, expect, it, vi } from 'vitest';
import { createEvent, fireEvent, render, screen } from '@testing-library/svelte';
import type { Vault } from '$lib/bridge/types';
import { i18n } from '$lib/i18n';
import type { Tab } from '$lib/stores/activeFile.svelte';
import EmptyState from './EmptyState.svelte';
import FileSyncBanner from './FileSyncBanner.svelte';
import Switch from './Switch.svelte';
import TabBar from './TabBar.svelte';
import VaultList from './VaultList.svelte';

afterEach(() => {
  i18n.setLocale('fr');
  localStorage.clear();
});

/** A minimal drag data carrier, shared across the events of one drag. */
function dataTransfer(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    get types() {
      return [...data.keys()];
    },
    setData: (type: string, value: string) => data.set(type, value),
    getData: (type: string) => data.get(type) ?? '',
    effectAllowed: 'all',
    dropEffect: 'none'
  };
}

const tab = (id: string, relativePath: string): Tab => ({
  id,
  vaultId: 'v',
  relativePath,
  content: '',
  status: 'saved',
  lastSavedAt: 0,
  kind: 'markdown',
  sizeBytes: null,
  placeholderReason: null,
  diskMtimeMs: 1,
  baselineContent: '',
  reloadCount: 0
});

describe('tab bar', () => {
  const tabs = [tab('t1', 'notes/plan.md'), tab('t2', 'b.md'), tab('t3', 'c.md')];
  function renderBar() {
    const props = { onActivate: vi.fn(), onClose: vi.fn(), onReorder: vi.fn() };
    render(TabBar, { tabs, activeTabId: 't2', ...props });
    const tabEls = screen.getAllByRole('tab');
    return { ...props, tabEls };
  }

  it('labels tabs by file name with the path as tooltip, and closes without activating', async () => {
    i18n.setLocale('en');
    const { tabEls, onActivate, onClose } = renderBar();
    expect(tabEls[0].textContent?.trim()).toBe('plan.md');
    expect(tabEls[0].getAttribute('title')).toBe('notes/plan.md');
    expect(tabEls[1].getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('tablist', { name: 'Open tabs' })).toBeTruthy();
    const close = screen.getAllByRole('button', { name: 'Close tab' })[0];
    expect(close.getAttribute('tabindex')).toBe('-1');
    await fireEvent.click(close);
    expect(onClose).toHaveBeenCalledWith('t1');
    expect(onActivate).not.toHaveBeenCalled();
    await fireEvent.click(tabEls[2]);
    expect(onActivate).toHaveBeenCalledWith('t3');
  });

  it('moves a dragged tab onto another, and ignores itself and foreign drags', async () => {
    const { tabEls, onReorder } = renderBar();
    const drag = dataTransfer();
    await fireEvent.dragStart(tabEls[0], { dataTransfer: drag });
    await fireEvent.dragOver(tabEls[2], { dataTransfer: drag });
    await fireEvent.drop(tabEls[2], { dataTransfer: drag });
    expect(onReorder).toHaveBeenCalledWith(0, 2);

    const self = dataTransfer();
    await fireEvent.dragStart(tabEls[1], { dataTransfer: self });
    await fireEvent.drop(tabEls[1], { dataTransfer: self });
    const fromTree = dataTransfer({ 'text/plain': 'notes/x.md' });
    await fireEvent.dragOver(tabEls[0], { dataTransfer: fromTree });
    await fireEvent.drop(tabEls[0], { dataTransfer: fromTree });
    expect(onReorder).toHaveBeenCalledTimes(1);
  });

  it('scrolls the newly active tab into view horizontally by the smallest amount', async () => {
    const many = Array.from({ length: 12 }, (_, i) => tab(`t${i + 1}`, `n${i + 1}.md`));
    const props = { tabs: many, activeTabId: 't1', onActivate: () => {}, onClose: () => {}, onReorder: () => {} };
    const view = render(TabBar, props);
    const list = screen.getByRole('tablist');
    // The test DOM lays nothing out: each tab is 150 px wide in a 600 px strip.
    Object.defineProperty(list, 'clientWidth', { value: 600 });
    for (const [index, element] of screen.getAllByRole('tab').entries()) {
      Object.defineProperty(element, 'offsetLeft', { value: index * 150 });
      Object.defineProperty(element, 'offsetWidth', { value: 150 });
    }
    await view.rerender({ ...props, activeTabId: 't9' });
    await vi.waitFor(() => expect(list.scrollLeft).toBe(9 * 150 - 600));
    await view.rerender({ ...props, activeTabId: 't8' });
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(list.scrollLeft).toBe(9 * 150 - 600);
    await view.rerender({ ...props, activeTabId: 't2' });
    await vi.waitFor(() => expect(list.scrollLeft).toBe(150));
  });

  it('draws nothing without tabs or a trailing slot', () => {
    const { container } = render(TabBar, {
      tabs: [],
      activeTabId: null,
      onActivate: () => {},
      onClose: () => {},
      onReorder: () => {}
    });
    expect(container.querySelector('.tab-bar')).toBeNull();
  });
});

describe('sync banner', () => {
  it.each([
    ['conflict', 'This file changed on disk since your last edit.', ['Reload', 'reload'], ['Keep my version', 'keep']],
    ['deleted', 'This file was deleted or moved on disk.', ['Save again', 'keep'], ['Close tab', 'close']]
  ] as const)('offers the resolutions of a %s', async (status, message, first, second) => {
    i18n.setLocale('en');
    const called: string[] = [];
    render(FileSyncBanner, {
      status,
      onReload: () => called.push('reload'),
      onKeep: () => called.push('keep'),
      onClose: () => called.push('close')
    });
    expect(screen.getByRole('alert', { name: 'File sync conflict' }).textContent).toContain(message);
    const buttons = screen.getAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual([first[0], second[0]]);
    await fireEvent.click(buttons[0]);
    await fireEvent.click(buttons[1]);
    expect(called).toEqual([first[1], second[1]]);
  });
});

const vault = (id: string, mode: Vault['mode'] = 'edit'): Vault => ({ id, name: `Vault ${id}`, path: `/home/${id}`, mode, color: '#34D399' });

describe('vault list', () => {
  function rows() {
    return screen.getAllByRole('listitem');
  }
  // The test DOM has no drag events with coordinates: the pointer's height is set by hand.
  async function dragOver(row: HTMLElement, drag: ReturnType<typeof dataTransfer>, lowerHalf: boolean) {
    row.getBoundingClientRect = () => ({ top: 0, height: 20, bottom: 20, left: 0, right: 100, width: 100, x: 0, y: 0, toJSON() {} });
    const event = createEvent.dragOver(row, { dataTransfer: drag });
    Object.defineProperty(event, 'clientY', { value: lowerHalf ? 15 : 5 });
    await fireEvent(row, event);
  }

  it('selects, opens the context menu and reorders by dropping', async () => {
    const onSelect = vi.fn();
    const onReorder = vi.fn();
    const onContextMenu = vi.fn();
    render(VaultList, { vaults: [vault('a'), vault('b', 'readonly'), vault('c')], activeVaultId: 'a', onSelect, onReorder, onContextMenu });
    expect(screen.getAllByLabelText('Lecture seule')).toHaveLength(1);
    await fireEvent.click(screen.getByText('Vault c'));
    expect(onSelect).toHaveBeenCalledWith('c');
    await fireEvent.contextMenu(rows()[1], { clientX: 40, clientY: 50 });
    expect(onContextMenu).toHaveBeenCalledWith(expect.objectContaining({ id: 'b' }), 40, 50);

    const drag = dataTransfer();
    await fireEvent.dragStart(rows()[0], { dataTransfer: drag });
    await dragOver(rows()[2], drag, true);
    await fireEvent.drop(rows()[2], { dataTransfer: drag });
    expect(onReorder).toHaveBeenCalledWith('a', 2);

    // Dropping just above the next row leaves the order as it is.
    await fireEvent.dragStart(rows()[0], { dataTransfer: drag });
    await dragOver(rows()[1], drag, false);
    await fireEvent.drop(rows()[1], { dataTransfer: drag });
    await fireEvent.dragStart(rows()[0], { dataTransfer: drag });
    await fireEvent.drop(rows()[0], { dataTransfer: drag });
    expect(onReorder).toHaveBeenCalledTimes(1);
  });

  it('switch reports the opposite of its state', async () => {
    const onchange = vi.fn();
    render(Switch, { checked: true, label: 'Masquer', onchange });
    const button = screen.getByRole('switch');
    expect(button.getAttribute('aria-checked')).toBe('true');
    await fireEvent.click(screen.getByText('Masquer'));
    expect(onchange).toHaveBeenCalledWith(false);
  });
});

describe('launch screen', () => {
  it('starts collapsed, remembers an expanded section, and shows only cards and shortcuts without vaults', async () => {
    i18n.setLocale('en');
    const first = render(EmptyState, {});
    expect(screen.queryByText('Recent files')).toBeNull();
    const header = screen.getByRole('button', { name: 'Keyboard shortcuts' });
    expect(header.getAttribute('aria-expanded')).toBe('false');
    await fireEvent.click(header);
    expect(localStorage.getItem('quivet.empty-state.collapsed.shortcuts')).toBe('0');
    first.unmount();

    const onActivateShortcut = vi.fn();
    render(EmptyState, { onActivateShortcut });
    expect(screen.getByRole('button', { name: 'Keyboard shortcuts' }).getAttribute('aria-expanded')).toBe('true');
    await fireEvent.click(screen.getByRole('button', { name: 'Search in vault — ⇧+⌘+F' }));
    expect(onActivateShortcut).toHaveBeenCalledWith('palette.openSearch');
  });

  it('lists recent files of registered vaults and the first five vaults', async () => {
    i18n.setLocale('en');
    localStorage.setItem('quivet.empty-state.collapsed.files', '0');
    localStorage.setItem('quivet.empty-state.collapsed.vaults', '0');
    const vaults = ['1', '2', '3', '4', '5', '6', '7'].map((id) => vault(id));
    const onOpenRecentFile = vi.fn();
    const view = render(EmptyState, {
      vaults,
      recentFiles: [
        { vaultId: 'gone', relativePath: 'old.md' },
        { vaultId: '2', relativePath: 'notes/plan.md' }
      ],
      onOpenRecentFile
    });
    const files = view.container.querySelector('[data-section="files"]')!;
    expect(files.querySelectorAll('li')).toHaveLength(1);
    expect(files.textContent).toContain('Vault 2 · notes/plan.md');
    await fireEvent.click(files.querySelector('button.row')!);
    expect(onOpenRecentFile).toHaveBeenCalledWith({ vaultId: '2', relativePath: 'notes/plan.md' });
    const listed = [...view.container.querySelectorAll('[data-section="vaults"] .row-name')].map((el) => el.textContent);
    expect(listed).toEqual(['Vault 1', 'Vault 2', 'Vault 3', 'Vault 4', 'Vault 5']);

    await view.rerender({ vaults, recentFiles: [{ vaultId: 'gone', relativePath: 'old.md' }] });
    expect(screen.getByText('No recent files — open a document to find it here.')).toBeTruthy();
  });
});

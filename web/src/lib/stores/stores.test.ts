import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';
import { ToastStore } from './toast.svelte';

afterEach(() => {
  removeFakeBridge();
  localStorage.clear();
  vi.useRealTimers();
});

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());

  it('dismisses after 3000 ms by default and keeps a zero-duration toast', () => {
    const store = new ToastStore();
    store.info('a');
    const sticky = store.error('b', { duration: 0, details: 'why' });
    vi.advanceTimersByTime(2999);
    expect(store.toasts.map((x) => x.message)).toEqual(['a', 'b']);
    vi.advanceTimersByTime(1);
    expect(store.toasts.map((x) => x.id)).toEqual([sticky]);
    expect(store.toasts[0]).toMatchObject({ type: 'error', details: 'why', dismissible: true });
  });

  it('stacks newest last and keeps the other timers when one is closed', () => {
    const store = new ToastStore();
    const ids = [store.success('1'), store.warning('2', { dismissible: false }), store.info('3')];
    expect(ids).toEqual([1, 2, 3]);
    expect(store.toasts[1].dismissible).toBe(false);
    store.dismiss(2);
    store.dismiss(99);
    expect(store.toasts.map((x) => x.message)).toEqual(['1', '3']);
    vi.advanceTimersByTime(3000);
    expect(store.toasts).toEqual([]);
  });
});

async function freshUiState() {
  vi.resetModules();
  return (await import('./uiState.svelte')).uiStateStore;
}

describe('layout state', () => {
  it.each([
    [null, 240],
    ['1000', 480],
    ['100', 180],
    ['abc', 240],
    ['241.7', 241],
    ['241px', 241]
  ])('a stored sidebar width of %s starts at %i', async (stored, width) => {
    if (stored !== null) localStorage.setItem('quivet.ui.sidebarWidth.v1', stored);
    expect((await freshUiState()).sidebarWidth).toBe(width);
  });

  it('starts from the defaults and stores clamped sizes', async () => {
    const ui = await freshUiState();
    expect([ui.sidebarCollapsed, ui.outlineOpen, ui.outlineWidth, ui.vaultsHeight]).toEqual([false, false, 260, 200]);
    ui.setVaultsHeight(90 - 20);
    ui.setOutlineWidth(290);
    ui.toggleOutline();
    ui.toggleSidebar();
    expect(localStorage.getItem('quivet.ui.vaultsHeight.v1')).toBe('80');
    expect(localStorage.getItem('quivet.ui.outlineWidth.v1')).toBe('290');
    expect(localStorage.getItem('quivet.ui.outlineOpen.v1')).toBe('true');
    expect(ui.sidebarCollapsed).toBe(true);
  });

  it('moves the values kept under the earlier product word', async () => {
    localStorage.setItem('vardeck.ui.outlineOpen.v1', 'true');
    localStorage.setItem('vardeck.ui.outlineWidth.v1', '300');
    localStorage.setItem('quivet.ui.outlineWidth.v1', '320');
    const ui = await freshUiState();
    expect(ui.outlineOpen).toBe(true);
    expect(ui.outlineWidth).toBe(320);
    expect(localStorage.getItem('vardeck.ui.outlineOpen.v1')).toBeNull();
    expect(localStorage.getItem('vardeck.ui.outlineWidth.v1')).toBe('300');
  });
});

describe('host system', () => {
  async function freshPlatform() {
    vi.resetModules();
    return (await import('./platform.svelte')).platform;
  }

  it.each([
    ['windows', 'common.revealIn.windows', true],
    ['linux', 'common.revealIn.linux', true],
    ['macos', 'common.revealIn.macos', false],
    ['haiku', 'common.revealIn.linux', false]
  ])('%s reads %s; window controls %s', async (os, key, controls) => {
    installFakeBridge().on('platform_os', () => os);
    const platform = await freshPlatform();
    expect(platform.revealLabelKey()).toBe('common.revealIn.linux');
    await platform.init();
    expect(platform.revealLabelKey()).toBe(key);
    expect(platform.showsWindowControls()).toBe(controls);
  });

  it('remembers a failed question as the empty text and does not ask again', async () => {
    const fake = installFakeBridge().on('platform_os', () => {
      throw 'boom';
    });
    const platform = await freshPlatform();
    await platform.init();
    await platform.init();
    expect(platform.os).toBe('');
    expect(platform.revealErrorKey()).toBe('common.revealError.linux');
    expect(fake.commands()).toEqual(['platform_os']);
  });
});

describe('home folder', () => {
  it('shortens paths under the home folder only at a "/" boundary', async () => {
    vi.resetModules();
    const { homeDir } = await import('./homeDir.svelte');
    expect(homeDir.tildify('/home/user/x.md')).toBe('/home/user/x.md');
    const fake = installFakeBridge().on('plugin:path|resolve_directory', () => '/home/user//');
    await homeDir.init();
    expect(fake.calls[0].args).toEqual({ directory: 'home' });
    expect(homeDir.tildify('/home/user')).toBe('~');
    expect(homeDir.tildify('/home/user/notes/x.md')).toBe('~/notes/x.md');
    expect(homeDir.tildify('/home/username/x')).toBe('/home/username/x');
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { i18n } from '$lib/i18n';
import { platform } from '$lib/stores/platform.svelte';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';
import Page from './+page.svelte';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  removeFakeBridge();
  i18n.setLocale('fr');
  platform.os = undefined;
});

async function mountPage(os = 'linux') {
  const fake = installFakeBridge().on('platform_os', () => os);
  await platform.init();
  const view = render(Page);
  await settle();
  return { fake, ...view };
}

describe('main page', () => {
  it('draws the window controls on Linux and Windows but not elsewhere', async () => {
    const { unmount } = await mountPage('linux');
    expect(screen.getByRole('button', { name: 'Réduire' })).toBeTruthy();
    unmount();
    platform.os = undefined;
    await mountPage('macos');
    expect(screen.queryByRole('button', { name: 'Réduire' })).toBeNull();
  });

  it('drags the window from the strip but not from its buttons', async () => {
    const { fake, container } = await mountPage();
    const strip = container.querySelector('header.chrome')!;
    await fireEvent.mouseDown(strip, { button: 0 });
    await fireEvent.mouseDown(strip, { button: 2 });
    await fireEvent.mouseDown(screen.getByRole('button', { name: 'Replier la sidebar' }), { button: 0 });
    expect(fake.commands().filter((c) => c === 'plugin:window|start_dragging')).toHaveLength(1);

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.on('plugin:window|start_dragging', () => {
      throw 'window is not shown';
    });
    await fireEvent.mouseDown(strip, { button: 0 });
    await settle();
    expect(error).toHaveBeenCalledWith('[window] startDragging failed', 'window is not shown');
  });

  it('relabels everything at once when the language changes', async () => {
    await mountPage();
    expect(screen.getByText('Aucun vault')).toBeTruthy();
    i18n.setLocale('en');
    flushSync();
    expect(screen.getByText('No vault')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Collapse sidebar' })).toBeTruthy();
  });

  it('answers a close request by destroying the window, and stops the watcher when it goes', async () => {
    const { fake, unmount } = await mountPage();
    fake.emit('window:close-requested');
    await settle();
    expect(fake.commands()).toContain('plugin:window|destroy');
    const before = fake.commands().filter((c) => c === 'watch_stop').length;
    unmount();
    await settle();
    expect(fake.commands().filter((c) => c === 'watch_stop')).toHaveLength(before + 1);
    expect(fake.listenerCount('window:close-requested')).toBe(0);
  });

  it('listens once to each event it handles while it lives', async () => {
    const { fake, unmount } = await mountPage();
    const handled = ['window:close-requested', 'disk-changed', 'mcp-active-note-edit', 'mcp-note-written'] as const;
    expect(handled.map((event) => fake.listenerCount(event))).toEqual([1, 1, 1, 1]);
    unmount();
    await settle();
    expect(handled.map((event) => fake.listenerCount(event))).toEqual([0, 0, 0, 0]);
  });

  it('keeps files dropped from outside from replacing the page', async () => {
    await mountPage();
    const drop = (types: string[]) => {
      const event = new Event('drop', { cancelable: true });
      Object.defineProperty(event, 'dataTransfer', { value: { types } });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(drop(['Files'])).toBe(true);
    expect(drop(['text/plain'])).toBe(false);
  });

  it('writes the typography variables on the root element', async () => {
    await mountPage();
    expect(document.documentElement.style.getPropertyValue('--qv-editor-font-size')).toBe('16px');
    expect(document.documentElement.style.getPropertyValue('--content-max-width')).toBe('60%');
  });
});

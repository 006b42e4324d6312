import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_USER_SETTINGS, type UserSettings } from '$lib/bridge/types';
import { appCommands } from './catalogue';
import { APP_KEYMAP, bindCommandKeymap } from './keymap';
import { RECENT_COMMANDS_KEY, RecentCommandsStore } from './recent.svelte';
import { CommandRegistry, runCommandById, type Command } from './registry.svelte';
import { applyZoom, normaliseZoom, ZOOM_STEP } from './zoom';

const command = (id: string, extra: Partial<Command> = {}): Command => ({
  id,
  labelKey: 'commands.file.new',
  handler: vi.fn(),
  ...extra
});

describe('command registry', () => {
  it('replaces a command in place, lists by group and ignores unknown removals', () => {
    const registry = new CommandRegistry();
    registry.register(command('a', { group: 'File' }));
    registry.register(command('b', { group: 'View' }));
    registry.register(command('c', { group: 'File' }));
    const replacement = command('a', { group: 'File' });
    registry.register(replacement);
    registry.unregister('missing');
    expect(registry.getAll().map((entry) => entry.id)).toEqual(['a', 'b', 'c']);
    expect(registry.getById('a')).toBe(replacement);
    expect(registry.getByGroup('File').map((entry) => entry.id)).toEqual(['a', 'c']);
    registry.unregister('b');
    expect(registry.getById('b')).toBeUndefined();
  });

  it('runs a command by id only when its guard allows it', () => {
    const registry = new CommandRegistry();
    const open = command('open');
    const guarded = command('guarded', { when: () => false });
    registry.register(open);
    registry.register(guarded);
    expect(runCommandById('open', registry)).toBe(true);
    expect(runCommandById('guarded', registry)).toBe(false);
    expect(runCommandById('unknown', registry)).toBe(false);
    expect(open.handler).toHaveBeenCalledTimes(1);
    expect(guarded.handler).not.toHaveBeenCalled();
  });
});

describe('the catalogue and the key map', () => {
  it('has 41 distinct commands and 34 bindings, each to a known command', () => {
    const ids = appCommands().map((entry) => entry.id);
    expect(ids).toHaveLength(41);
    expect(new Set(ids).size).toBe(41);
    expect(APP_KEYMAP).toHaveLength(34);
    for (const [, id] of APP_KEYMAP) expect(ids).toContain(id);
  });
});

describe('zoom', () => {
  const settingsWith = (scale: number): UserSettings => ({
    ...DEFAULT_USER_SETTINGS,
    appearance: { ...DEFAULT_USER_SETTINGS.appearance, editorTypoScale: scale }
  });

  it.each([
    [1.9 + ZOOM_STEP, 2],
    [2 + ZOOM_STEP, 2],
    [0.5 - ZOOM_STEP, 0.5],
    [1.1 + ZOOM_STEP, 1.2],
    [0.30000000000000004, 0.5]
  ])('normalises %s to %s', (scale, expected) => {
    expect(normaliseZoom(scale)).toBe(expected);
  });

  it('ten steps from 1.0 stop at exactly 2.0, saved and announced', () => {
    let current = settingsWith(1);
    const target = { get current() { return current; }, set: (next: UserSettings) => (current = next) };
    const notice = { info: vi.fn() };
    for (let step = 0; step < 10; step++) applyZoom(target, notice, current.appearance.editorTypoScale + ZOOM_STEP);
    expect(current.appearance.editorTypoScale).toBe(2);
    expect(notice.info).toHaveBeenLastCalledWith('Zoom 200%', { duration: 1200 });
    expect(current.appearance.editorContentWidth).toBe(DEFAULT_USER_SETTINGS.appearance.editorContentWidth);
  });
});

describe('recent commands', () => {
  beforeEach(() => localStorage.clear());

  it('moves a repeated id to the front and keeps ten', () => {
    const store = new RecentCommandsStore();
    for (let index = 0; index < 11; index++) store.record(`c${index}`);
    store.record('c5');
    const recent = store.getRecent();
    expect(recent).toHaveLength(10);
    expect(recent[0]).toBe('c5');
    expect(recent).not.toContain('c0');
    expect(recent.filter((id) => id === 'c5')).toHaveLength(1);
    const again = new RecentCommandsStore();
    again.hydrate();
    expect(again.getRecent()).toEqual(recent);
  });

  it.each([['not json'], ['{"a":1}'], ['["a", 2]']])('ignores the stored value %s as a whole', (raw) => {
    localStorage.setItem(RECENT_COMMANDS_KEY, raw);
    const store = new RecentCommandsStore();
    store.hydrate();
    expect(store.getRecent()).toEqual([]);
  });

  it('cuts a long stored list and clears the key', () => {
    localStorage.setItem(RECENT_COMMANDS_KEY, JSON.stringify(Array.from({ length: 15 }, (_, i) => `c${i}`)));
    const store = new RecentCommandsStore();
    store.hydrate();
    expect(store.getRecent()).toHaveLength(10);
    store.clear();
    expect(localStorage.getItem(RECENT_COMMANDS_KEY)).toBeNull();
  });
});

describe('key binder', () => {
  let registry: CommandRegistry;
  let unbind: () => void;
  const tabs = { open: 0 };

  beforeEach(() => {
    registry = new CommandRegistry();
    for (let i = 1; i <= 9; i++) registry.register(command(`tab.goto.${i}`, { when: () => tabs.open >= i }));
    for (const id of ['editor.zoom.in', 'editor.zoom.out', 'find.previous', 'find.next']) registry.register(command(id));
    unbind = bindCommandKeymap(APP_KEYMAP, window, registry);
  });
  afterEach(() => unbind());

  const press = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    window.dispatchEvent(event);
    return event;
  };
  const ran = (id: string) => (registry.getById(id)!.handler as ReturnType<typeof vi.fn>).mock.calls.length;

  it('runs a tab command only when that many tabs are open, top row and keypad alike', () => {
    tabs.open = 2;
    const blocked = press({ key: '3', code: 'Digit3', ctrlKey: true });
    expect(blocked.defaultPrevented).toBe(false);
    expect(ran('tab.goto.3')).toBe(0);
    tabs.open = 3;
    expect(press({ key: '&', code: 'Digit1', ctrlKey: true }).defaultPrevented).toBe(true);
    press({ key: '3', code: 'Numpad3', ctrlKey: true });
    expect(ran('tab.goto.1')).toBe(1);
    expect(ran('tab.goto.3')).toBe(1);
  });

  it('fires zoom in for Ctrl+= and for Ctrl+Shift on the same key reporting "+"', () => {
    press({ key: '=', code: 'Equal', ctrlKey: true });
    press({ key: '+', code: 'Equal', ctrlKey: true, shiftKey: true });
    expect(ran('editor.zoom.in')).toBe(2);
  });

  it('needs the exact modifiers and ignores commands that are not registered', () => {
    press({ key: 'G', code: 'KeyG', ctrlKey: true, shiftKey: true, altKey: true });
    expect(ran('find.previous') + ran('find.next')).toBe(0);
    press({ key: 'G', code: 'KeyG', ctrlKey: true, shiftKey: true });
    expect(ran('find.previous')).toBe(1);
    expect(press({ key: 'k', code: 'KeyK', ctrlKey: true }).defaultPrevented).toBe(false);
    registry.register(command('palette.open'));
    expect(press({ key: 'k', code: 'KeyK', ctrlKey: true }).defaultPrevented).toBe(true);
  });
});

describe('catalogue commands', () => {
  it('opens help and settings one in front of the other, and offers nothing not built yet', async () => {
    const { commandRegistry } = await import('./registry.svelte');
    const { registerAppCommands } = await import('./catalogue');
    const { helpStore } = await import('$lib/help/helpStore.svelte');
    const { settingsStore } = await import('$lib/stores/settings.svelte');
    registerAppCommands();
    expect(runCommandById('help.howItWorks')).toBe(true);
    expect(helpStore.isOpen).toBe(true);
    expect(runCommandById('settings.open.mcp')).toBe(true);
    expect(helpStore.isOpen).toBe(false);
    expect(settingsStore.isOpen).toBe(true);
    settingsStore.close();
    expect(runCommandById('settings.open.appearance')).toBe(true);
    settingsStore.close();
    expect(runCommandById('help.whatsNew')).toBe(true);
    settingsStore.close();
    // Find opens only with a tab, and moves only while a query is typed.
    const { findStore } = await import('$lib/editor/find/find.svelte');
    expect(runCommandById('find.open')).toBe(false);
    expect(runCommandById('find.next')).toBe(false);
    findStore.setQuery('x');
    findStore.reportMatches(3);
    expect(runCommandById('find.next')).toBe(true);
    expect(runCommandById('find.previous')).toBe(true);
    expect(runCommandById('find.previous')).toBe(true);
    expect(findStore.activeIndex).toBe(2);
    findStore.setQuery('');
    expect(commandRegistry.getAll()).toHaveLength(41);
  });

  it('resolves labels in the language of the moment', async () => {
    const { i18n, t } = await import('$lib/i18n');
    const { resolveCommands } = await import('./fuzzy');
    const openFile = appCommands().filter((entry) => entry.id === 'palette.openFile' || entry.id === 'tab.goto.3');
    i18n.setLocale('fr');
    expect(resolveCommands(openFile, t).map((entry) => entry.label)).toEqual(["Aller à l'onglet 3", 'Aller au fichier…']);
    i18n.setLocale('en');
    expect(resolveCommands(openFile, t).map((entry) => entry.label)).toEqual(['Go to Tab 3', 'Go to File…']);
  });
});

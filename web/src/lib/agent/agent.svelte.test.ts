import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import type { McpLiveSnapshot } from '$lib/bridge/types';
import { fr } from '$lib/i18n/messages/fr';
import type { SaveStatus } from '$lib/stores/activeFile.svelte';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';
import { listenForAgentWrites, onActiveNoteEdit, type WrittenNoteDocuments } from './reactions';
import { editorSelectionStore } from './selection.svelte';
import { buildSnapshot, isDirtyStatus, PUSH_DEBOUNCE_MS, pushSnapshot } from './snapshot';
import { EDIT_MARK_MS, editingStore } from './editing.svelte';

const note = (relativePath: string, status: SaveStatus, vaultId = 'v1') => ({ vaultId, relativePath, status });

describe('the dirty rule', () => {
  it.each<[SaveStatus, boolean]>([
    ['idle', false],
    ['loading', false],
    ['saved', false],
    ['error', false],
    ['modified', true],
    ['saving', true],
    ['conflict', true],
    ['deleted', true]
  ])('a tab in %s counts as dirty: %s', (status, dirty) => {
    expect(isDirtyStatus(status)).toBe(dirty);
  });
});

describe('buildSnapshot', () => {
  afterEach(() => editorSelectionStore.clear());

  it('describes the active note with its unsaved text and every tab in order', () => {
    const snapshot = buildSnapshot(
      {
        activeFile: { vaultId: 'v1', relativePath: 'b.md' },
        content: 'typed, not saved',
        status: 'modified',
        tabs: [note('a.md', 'error'), note('b.md', 'modified'), note('pic.png', 'idle', 'v2')]
      },
      { activeVaultId: 'v2' }
    );
    expect(snapshot).toEqual<McpLiveSnapshot>({
      activeVaultId: 'v2',
      activeNote: { vaultId: 'v1', relativePath: 'b.md', content: 'typed, not saved', isDirty: true },
      openTabs: [
        { vaultId: 'v1', relativePath: 'a.md', isDirty: false },
        { vaultId: 'v1', relativePath: 'b.md', isDirty: true },
        { vaultId: 'v2', relativePath: 'pic.png', isDirty: false }
      ],
      selection: null
    });
  });

  it('has no active note and no tabs when nothing is open', () => {
    const empty = { activeFile: null, content: '', status: 'idle' as const, tabs: [] };
    expect(buildSnapshot(empty, { activeVaultId: null })).toEqual({
      activeVaultId: null,
      activeNote: null,
      openTabs: [],
      selection: null
    });
  });

  it('sends a selection only when text is selected, white space included', () => {
    const docs = { activeFile: null, content: '', status: 'idle' as const, tabs: [] };
    expect(buildSnapshot(docs, { activeVaultId: null }).selection).toBeNull();
    editorSelectionStore.set('   ');
    expect(buildSnapshot(docs, { activeVaultId: null }).selection).toEqual({ text: '   ' });
    editorSelectionStore.clear();
    expect(buildSnapshot(docs, { activeVaultId: null }).selection).toBeNull();
  });
});

describe('pushSnapshot', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const state = (content: string): McpLiveSnapshot => ({
    activeVaultId: 'v1',
    activeNote: { vaultId: 'v1', relativePath: 'a.md', content, isDirty: false },
    openTabs: [],
    selection: null
  });

  it('sends one push 250 ms after the last of a burst of changes, with the last state', () => {
    const send = vi.fn(() => Promise.resolve(null));
    for (const text of ['a', 'ab', 'abc']) {
      pushSnapshot(state(text), send);
      vi.advanceTimersByTime(PUSH_DEBOUNCE_MS - 1);
    }
    expect(send).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(send).toHaveBeenCalledTimes(1);
    expect(send).toHaveBeenCalledWith(state('abc'));
    vi.advanceTimersByTime(PUSH_DEBOUNCE_MS * 4);
    expect(send).toHaveBeenCalledTimes(1);
  });

  it('swallows a failed push', async () => {
    const send = vi.fn(() => Promise.reject('bridge gone'));
    const warn = vi.spyOn(console, 'warn');
    const error = vi.spyOn(console, 'error');
    pushSnapshot(state('x'), send);
    await vi.advanceTimersByTimeAsync(PUSH_DEBOUNCE_MS);
    expect(send).toHaveBeenCalledTimes(1);
    expect(warn).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });
});

describe('the first keystroke', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    editingStore.clear();
  });

  const docs = {
    activeFile: { vaultId: 'v1', relativePath: 'a.md' },
    content: 'as on disk',
    status: 'saved' as const,
    tabs: [note('a.md', 'saved'), note('b.md', 'saved')]
  };
  const snap = (content: string, isDirty: boolean): McpLiveSnapshot => ({
    activeVaultId: 'v1',
    activeNote: { vaultId: 'v1', relativePath: 'a.md', content, isDirty },
    openTabs: [{ vaultId: 'v1', relativePath: 'a.md', isDirty }],
    selection: null
  });

  it('makes the note typed in dirty before its text reaches the store, until the mark lapses', () => {
    editingStore.mark({ vaultId: 'v1', relativePath: 'a.md' });
    const typed = buildSnapshot(docs, { activeVaultId: 'v1' });
    expect(typed.activeNote?.isDirty).toBe(true);
    expect(typed.openTabs.map((tab) => tab.isDirty)).toEqual([true, false]);
    vi.advanceTimersByTime(EDIT_MARK_MS);
    expect(buildSnapshot(docs, { activeVaultId: 'v1' }).activeNote?.isDirty).toBe(false);
  });

  it('pushes a note that became dirty at once, and its text after the pause', () => {
    const send = vi.fn(() => Promise.resolve(null));
    pushSnapshot(snap('old', false), send);
    vi.advanceTimersByTime(PUSH_DEBOUNCE_MS);
    send.mockClear();
    pushSnapshot(snap('old', true), send);
    expect(send).toHaveBeenCalledTimes(1);
    expect(send).toHaveBeenCalledWith(snap('old', true));
    pushSnapshot(snap('new', true), send);
    expect(send).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(PUSH_DEBOUNCE_MS);
    expect(send).toHaveBeenCalledTimes(2);
    expect(send).toHaveBeenLastCalledWith(snap('new', true));
  });

  it.each([
    ['markdown', null, { kind: 'markdown', tooLarge: false }],
    ['image', null, { kind: 'image', tooLarge: false }],
    ['binary', 'tooLarge', { kind: 'binary', tooLarge: true }]
  ] as const)('says the active tab shows %s (placeholder %s)', (kind, placeholderReason, expected) => {
    const active = buildSnapshot({ ...docs, kind, placeholderReason }, { activeVaultId: 'v1' }).activeNote;
    expect(active).toMatchObject(expected);
  });
});

describe('live sync', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    removeFakeBridge();
  });

  it('pushes only while agent access is on, and within 250 ms of turning it on', async () => {
    const bridge = installFakeBridge();
    const { settingsStore } = await import('$lib/stores/settings.svelte');
    const { syncLiveSnapshot } = await import('./liveSync.svelte');
    const stop = $effect.root(() => syncLiveSnapshot());
    try {
      flushSync();
      editorSelectionStore.set('picked');
      flushSync();
      await vi.advanceTimersByTimeAsync(PUSH_DEBOUNCE_MS * 2);
      expect(bridge.commands()).not.toContain('mcp_sync_state');

      settingsStore.current = { ...settingsStore.current, mcp: { enabled: true, allowWrite: false } };
      flushSync();
      await vi.advanceTimersByTimeAsync(PUSH_DEBOUNCE_MS);
      const pushes = bridge.calls.filter((call) => call.cmd === 'mcp_sync_state');
      expect(pushes).toHaveLength(1);
      expect((pushes[0].args.snapshot as McpLiveSnapshot).selection).toEqual({ text: 'picked' });

      editorSelectionStore.clear();
      flushSync();
      await vi.advanceTimersByTimeAsync(PUSH_DEBOUNCE_MS);
      const last = bridge.calls.filter((call) => call.cmd === 'mcp_sync_state').at(-1);
      expect((last?.args.snapshot as McpLiveSnapshot).selection).toBeNull();
    } finally {
      stop();
      editorSelectionStore.clear();
    }
  });

  it('tells the user once when the server left on could not start at launch', async () => {
    const bridge = installFakeBridge().on('mcp_launch_error', () => ({
      message: 'failed to write cli.json: No space left on device (os error 28)',
      kind: 'io'
    }));
    const { settingsStore } = await import('$lib/stores/settings.svelte');
    const { toast } = await import('$lib/stores/toast.svelte');
    const { syncLiveSnapshot } = await import('./liveSync.svelte');
    settingsStore.current = { ...settingsStore.current, mcp: { enabled: false, allowWrite: false } };
    const stop = $effect.root(() => syncLiveSnapshot());
    try {
      flushSync();
      expect(bridge.commands()).not.toContain('mcp_launch_error');
      settingsStore.current = { ...settingsStore.current, mcp: { enabled: true, allowWrite: false } };
      flushSync();
      await vi.advanceTimersByTimeAsync(0);
      const shown = toast.toasts.filter((item) => item.type === 'error');
      expect(shown).toHaveLength(1);
      const { t } = await import('$lib/i18n');
      expect(shown[0].message).toBe(t('settings.mcp.launchFailed'));
      expect(shown[0].details).toBe(t('errors.kind.io'));
      settingsStore.current = { ...settingsStore.current, mcp: { enabled: false, allowWrite: false } };
      flushSync();
      settingsStore.current = { ...settingsStore.current, mcp: { enabled: true, allowWrite: false } };
      flushSync();
      await vi.advanceTimersByTimeAsync(0);
      expect(bridge.calls.filter((call) => call.cmd === 'mcp_launch_error')).toHaveLength(1);
    } finally {
      stop();
      for (const item of toast.toasts) toast.dismiss(item.id);
    }
  });

  it.each([
    ['a failure with a kind reads as its kind', { message: 'No free MCP port in 7777..=7787', kind: 'portsTaken' }, fr['errors.kind.portsTaken']],
    ['a failure without one keeps its text', { message: 'printer on fire' }, 'printer on fire']
  ])('words the launch failure on French screens: %s', async (_case, failure, details) => {
    installFakeBridge().on('mcp_launch_error', () => failure);
    const { i18n } = await import('$lib/i18n');
    const { settingsStore } = await import('$lib/stores/settings.svelte');
    const { toast } = await import('$lib/stores/toast.svelte');
    const { syncLiveSnapshot } = await import('./liveSync.svelte');
    const before = i18n.locale;
    i18n.locale = 'fr';
    settingsStore.current = { ...settingsStore.current, mcp: { enabled: true, allowWrite: false } };
    const stop = $effect.root(() => syncLiveSnapshot());
    try {
      flushSync();
      await vi.advanceTimersByTimeAsync(0);
      const shown = toast.toasts.filter((item) => item.type === 'error');
      expect(shown.map((item) => [item.message, item.details])).toEqual([[fr['settings.mcp.launchFailed'], details]]);
    } finally {
      stop();
      i18n.locale = before;
      settingsStore.current = { ...settingsStore.current, mcp: { enabled: false, allowWrite: false } };
      for (const item of toast.toasts) toast.dismiss(item.id);
    }
  });
});

describe('reactions to agent writes', () => {
  afterEach(() => removeFakeBridge());

  function documents(active: { vaultId: string; relativePath: string } | null = null) {
    return {
      activeFile: active,
      applyExternalContent: vi.fn(),
      recheckOpenFiles: vi.fn(() => Promise.resolve())
    } satisfies WrittenNoteDocuments;
  }

  it.each([
    ['names the note', { vaultId: 'v1', relativePath: 'n.md', content: 'new' }, ['v1', 'n.md', 'new']],
    ['names no note: the active one', { content: 'new' }, ['va', 'active.md', 'new']],
    ['has empty names: the active one', { vaultId: '', relativePath: '', content: '' }, ['va', 'active.md', '']]
  ])('an active-note edit that %s takes the text', (_, payload, expected) => {
    const docs = documents({ vaultId: 'va', relativePath: 'active.md' });
    onActiveNoteEdit(payload, docs);
    expect(docs.applyExternalContent).toHaveBeenCalledWith(...expected);
  });

  it.each([null, 'text', { vaultId: 'v1', relativePath: 'n.md' }])('ignores the payload %j', (payload) => {
    const docs = documents({ vaultId: 'va', relativePath: 'active.md' });
    onActiveNoteEdit(payload, docs);
    expect(docs.applyExternalContent).not.toHaveBeenCalled();
  });

  it('without an active tab, an edit naming no note changes nothing', () => {
    const docs = documents(null);
    onActiveNoteEdit({ content: 'x' }, docs);
    expect(docs.applyExternalContent).not.toHaveBeenCalled();
  });

  it('listens to both events and stops listening, even to a subscription that completes late', async () => {
    const bridge = installFakeBridge();
    const docs = documents();
    const stop = listenForAgentWrites(docs);
    await Promise.resolve();
    bridge.emit('mcp-note-written', { vaultId: 'v1', path: 'x.md' });
    bridge.emit('mcp-active-note-edit', { vaultId: 'v1', relativePath: 'x.md', content: 'y' });
    expect(docs.recheckOpenFiles).toHaveBeenCalledTimes(1);
    expect(docs.applyExternalContent).toHaveBeenCalledWith('v1', 'x.md', 'y');
    stop();
    expect(bridge.listenerCount('mcp-note-written')).toBe(0);
    expect(bridge.listenerCount('mcp-active-note-edit')).toBe(0);

    const late = listenForAgentWrites(docs);
    late();
    await Promise.resolve();
    await Promise.resolve();
    expect(bridge.listenerCount('mcp-note-written')).toBe(0);
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import * as api from './api';
import { listen } from './shell';
import { DEFAULT_USER_SETTINGS } from './types';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';

afterEach(() => removeFakeBridge());

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('vaultScan coalescing', () => {
  it('shares one pending scan per vault and flag, and forgets it once settled', async () => {
    const fake = installFakeBridge();
    const pending = deferred<unknown>();
    fake.on('vault_scan', () => pending.promise);

    const a = api.vaultScan('v1', true);
    const b = api.vaultScan('v1', true);
    const other = api.vaultScan('v1', false);
    expect(fake.calls.filter((c) => c.cmd === 'vault_scan').map((c) => c.args)).toEqual([
      { vaultId: 'v1', markdownOnly: true },
      { vaultId: 'v1', markdownOnly: false }
    ]);

    const root = { name: '', relativePath: '', isDirectory: true, children: [] };
    pending.resolve(root);
    expect(await a).toBe(root);
    expect(await b).toBe(root);
    await other;

    await api.vaultScan('v1', true);
    expect(fake.commands().filter((c) => c === 'vault_scan')).toHaveLength(3);
  });

  it('rejects every joined caller with the same error and leaves no entry behind', async () => {
    const fake = installFakeBridge();
    const pending = deferred<unknown>();
    fake.on('vault_scan', () => pending.promise);
    const a = api.vaultScan('v2', true);
    const b = api.vaultScan('v2', true);
    pending.reject('Vault not found: v2');
    await expect(a).rejects.toBe('Vault not found: v2');
    await expect(b).rejects.toBe('Vault not found: v2');

    fake.on('vault_scan', () => ({ name: '', relativePath: '', isDirectory: true }));
    await api.vaultScan('v2', true);
    expect(fake.commands().filter((c) => c === 'vault_scan')).toHaveLength(2);
  });
});

describe('command names and argument keys', () => {
  // One row per wrapper whose call shape could drift from the native table.
  const cases: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
    ['configLoad', () => api.configLoad(), 'config_load', {}],
    ['vaultUpdate without mode', () => api.vaultUpdate('id', 'Notes'), 'vault_update', { id: 'id', name: 'Notes' }],
    ['vaultUpdate mode only', () => api.vaultUpdate('id', undefined, 'readonly'), 'vault_update', { id: 'id', mode: 'readonly' }],
    ['vaultCreate', () => api.vaultCreate('/p', 'N', 'edit', '#112233'), 'vault_create', { parentDir: '/p', name: 'N', mode: 'edit', color: '#112233' }],
    ['vaultCloneGit', () => api.vaultCloneGit('/p', 'u', 'edit', '#1'), 'vault_clone_git', { parentDir: '/p', repoUrl: 'u', mode: 'edit', color: '#1' }],
    ['fileRename', () => api.fileRename('v', 'a', 'b'), 'file_rename', { vaultId: 'v', oldPath: 'a', newPath: 'b' }],
    ['fileImport', () => api.fileImport('v', ['/x.md'], ''), 'file_import', { vaultId: 'v', sourcePaths: ['/x.md'], targetParent: '' }],
    ['fileOpenExternal without app', () => api.fileOpenExternal('v', 'a.png'), 'file_open_external', { vaultId: 'v', relativePath: 'a.png' }],
    ['fileOpenExternal with app', () => api.fileOpenExternal('v', 'a.png', '/usr/bin/gimp'), 'file_open_external', { vaultId: 'v', relativePath: 'a.png', withApp: '/usr/bin/gimp' }],
    ['assetWrite', () => api.assetWrite('v', 'd.md', 'assets', 'i.png', 'AA=='), 'asset_write', { vaultId: 'v', docRelativePath: 'd.md', assetsDir: 'assets', fileName: 'i.png', dataBase64: 'AA==' }],
    ['fileExport', () => api.fileExport('# x', '/tmp/x.md'), 'file_export', { content: '# x', targetPath: '/tmp/x.md' }],
    ['windowSetBackgroundColor', () => api.windowSetBackgroundColor('#1d1f22'), 'window_set_background_color', { hex: '#1d1f22' }],
    ['settingsWrite', () => api.settingsWrite(DEFAULT_USER_SETTINGS), 'settings_write', { settings: DEFAULT_USER_SETTINGS }],
    ['settingsExport', () => api.settingsExport('/t.json', DEFAULT_USER_SETTINGS), 'settings_export', { targetPath: '/t.json', settings: DEFAULT_USER_SETTINGS }],
    ['frontmatterStateWrite', () => api.frontmatterStateWrite({ a: true }), 'frontmatter_state_write', { state: { a: true } }],
    ['revealThemesFolder', () => api.revealThemesFolder(), 'themes_folder_reveal', {}],
    ['searchInVault', () => api.searchInVault('v', 'q', { caseSensitive: false, wholeWord: true, regex: false }), 'search_in_vault', { vaultId: 'v', query: 'q', options: { caseSensitive: false, wholeWord: true, regex: false } }],
    ['mcpSyncState', () => api.mcpSyncState({ activeVaultId: null, activeNote: null, openTabs: [], selection: null }), 'mcp_sync_state', { snapshot: { activeVaultId: null, activeNote: null, openTabs: [], selection: null } }],
    ['watchVault', () => api.watchVault('v', 4), 'watch_vault', { vaultId: 'v', minGeneration: 4 }],
    ['appVersion', () => api.appVersion(), 'plugin:app|version', {}]
  ];

  it.each(cases)('%s', async (_name, call, cmd, args) => {
    const fake = installFakeBridge();
    await call();
    expect(fake.calls).toEqual([{ cmd, args }]);
  });
});

describe('replies and rejections', () => {
  it('passes the native error text through unchanged', async () => {
    const fake = installFakeBridge();
    fake.on('print_webview', () => {
      throw 'unsupported-platform';
    });
    await expect(api.printWebviewNative()).rejects.toBe('unsupported-platform');
  });

  it('asks the shell for one folder and maps a cancelled dialog to null', async () => {
    const fake = installFakeBridge();
    fake.on('plugin:dialog|open', () => null);
    expect(await api.vaultPickDirectory()).toBeNull();
    expect(fake.calls[0]).toEqual({
      cmd: 'plugin:dialog|open',
      args: { options: { directory: true, multiple: false } }
    });
    fake.on('plugin:dialog|open', () => '/home/me/Notes');
    expect(await api.vaultPickDirectory()).toBe('/home/me/Notes');
  });
});

describe('events', () => {
  it('hands listeners the payload of the shell\'s event message and stops on unlisten', async () => {
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    const stop = await listen('disk-changed', (payload) => seen.push(payload));
    fake.emit('disk-changed', { vaultId: 'v', generation: 2, changes: [] });
    stop();
    fake.emit('disk-changed', { vaultId: 'v', generation: 3, changes: [] });
    expect(seen).toEqual([{ vaultId: 'v', generation: 2, changes: [] }]);
  });
});

describe('fileWrite', () => {
  it('writes each half of a broken surrogate pair as U+FFFD and keeps whole pairs', async () => {
    const fake = installFakeBridge();
    fake.on('file_write', () => null);
    const cases: [string, string][] = [
      ['plain é', 'plain é'],
      ['whole \uD83D\uDE00 emoji', 'whole \uD83D\uDE00 emoji'],
      ['high \uD83D alone', 'high \uFFFD alone'],
      ['low \uDE00 alone', 'low \uFFFD alone'],
      ['ends on \uD83D', 'ends on \uFFFD'],
      ['\uDE00\uD83D reversed', '\uFFFD\uFFFD reversed']
    ];
    for (const [content] of cases) await api.fileWrite('v', 'n.md', content);
    expect(fake.calls.filter((c) => c.cmd === 'file_write').map((c) => (c.args as { content: string }).content)).toEqual(
      cases.map(([, written]) => written)
    );
  });
});

describe('vault search with progress', () => {
  it('hands over the batches of its own search until the answer, then stops listening', async () => {
    const fake = installFakeBridge();
    const answer = deferred<unknown>();
    fake.on('search_in_vault', () => answer.promise);
    const batches: string[][] = [];
    const options = { caseSensitive: false, wholeWord: false, regex: false };
    const done = api.searchInVaultProgressively('v', 'needle', options, (matches) => batches.push(matches.map((m) => m.relativePath)));
    await Promise.resolve();
    const call = fake.calls.find((c) => c.cmd === 'search_in_vault')!;
    expect(call.args).toMatchObject({ vaultId: 'v', query: 'needle', options });
    const searchId = call.args.progressId as string;
    fake.emit('search-progress', { searchId, matches: [{ relativePath: 'a.md', hits: [] }] });
    fake.emit('search-progress', { searchId: `${searchId}-other`, matches: [{ relativePath: 'x.md', hits: [] }] });
    answer.resolve([{ relativePath: 'a.md', hits: [] }]);
    expect(await done).toEqual([{ relativePath: 'a.md', hits: [] }]);
    fake.emit('search-progress', { searchId, matches: [{ relativePath: 'late.md', hits: [] }] });
    expect(batches).toEqual([['a.md']]);
    expect(fake.listenerCount('search-progress')).toBe(0);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CoalescedConversion } from '$lib/stores/pendingEdits';
import { nativeFailure } from '$lib/bridge/nativeErrors';
import { i18n } from '$lib/i18n';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import { setCrashReporter } from '$lib/utils/crashReport';
import { TabsStore } from './activeFile.svelte';
import { toast } from './toast.svelte';
import { vaultsStore } from './vaults.svelte';

const MISSING = 'No such file or directory (os error 2)';
// Failures as the bridge delivers them: the text with its kind.
const missing = () => nativeFailure(MISSING, 'notFound');
const DENIED = 'Permission denied (os error 13)';
const denied = () => nativeFailure(DENIED, 'io');

/** An in-memory vault folder behind file_read, file_write and file_stat. */
class Disk {
  files = new Map<string, { text: string; mtime: number; unreadable?: boolean }>();
  private clock = 1000;
  delays = new Map<string, number>();
  failWrites = false;
  failing = new Set<string>();

  put(path: string, text: string): void {
    this.files.set(path, { text, mtime: ++this.clock });
  }
  touch(path: string): void {
    const file = this.files.get(path)!;
    this.files.set(path, { ...file, mtime: ++this.clock });
  }
  text(path: string): string | undefined {
    return this.files.get(path)?.text;
  }

  private later<T>(path: string, value: () => T): T | Promise<T> {
    const ms = this.delays.get(path);
    if (!ms) return value();
    return new Promise((resolve, reject) =>
      setTimeout(() => {
        try {
          resolve(value());
        } catch (error) {
          reject(error);
        }
      }, ms)
    );
  }

  install(fake: FakeBridge): void {
    fake.on('file_read', ({ relativePath }) =>
      this.later(relativePath as string, () => {
        const file = this.files.get(relativePath as string);
        if (!file) throw missing();
        if (file.unreadable) throw 'stream did not contain valid UTF-8';
        return file.text;
      })
    );
    fake.on('file_stat', ({ relativePath }) => {
      const file = this.files.get(relativePath as string);
      if (!file) throw missing();
      return { sizeBytes: file.text.length, modifiedMs: file.mtime };
    });
    fake.on('file_write', ({ relativePath, content }) => {
      if (this.failWrites || this.failing.has(relativePath as string)) throw denied();
      this.put(relativePath as string, content as string);
      return null;
    });
  }
}

let fake: FakeBridge;
let disk: Disk;
let store: TabsStore;

const writes = () => fake.calls.filter((c) => c.cmd === 'file_write').map((c) => c.args.relativePath);
const count = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).length;
const tabOf = (path: string) => store.tabs.find((tab) => tab.relativePath === path)!;
const edit = (path: string, text: string) => store.updateContentFor('v1', path, text);

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge();
  disk = new Disk();
  disk.install(fake);
  vaultsStore.vaults = [
    { id: 'v1', name: 'One', path: '/v1', mode: 'edit', color: '#A78BFA' },
    { id: 'ro', name: 'Locked', path: '/ro', mode: 'readonly', color: '#60A5FA' }
  ];
  vaultsStore.activeVaultId = 'v1';
  store = new TabsStore();
  i18n.setLocale('en');
});

afterEach(() => {
  for (const item of toast.toasts) toast.dismiss(item.id);
  removeFakeBridge();
  vi.useRealTimers();
  localStorage.clear();
});

describe('opening documents', () => {
  it('keeps only the newest of three quick opens when the middle read is slowest', async () => {
    disk.put('a.md', 'A');
    disk.put('b.md', 'B');
    disk.put('c.md', 'C');
    disk.delays.set('b.md', 500);
    const opens = [store.openFile('v1', 'a.md'), store.openFile('v1', 'b.md'), store.openFile('v1', 'c.md')];
    await vi.advanceTimersByTimeAsync(600);
    await Promise.all(opens);
    expect(store.tabs.map((tab) => tab.relativePath)).toEqual(['c.md']);
    expect(store.activeFile).toEqual({ vaultId: 'v1', relativePath: 'c.md' });
    expect(toast.toasts).toEqual([]);
  });

  it('activates an open document without reading it again', async () => {
    disk.put('a.md', 'A');
    disk.put('b.md', 'B');
    await store.openFile('v1', 'a.md');
    await store.openFile('v1', 'b.md');
    const reads = count('file_read');
    await store.openFile('v1', 'a.md');
    expect(count('file_read')).toBe(reads);
    expect(store.tabs).toHaveLength(2);
    expect(store.activeTab?.relativePath).toBe('a.md');
    expect(vaultsStore.lastOpenedFile).toEqual({ vaultId: 'v1', relativePath: 'a.md' });
  });

  it('opens each kind with its status, size and placeholder', async () => {
    disk.put('note.md', '# hi');
    disk.put('big.log', 'x');
    disk.files.set('big.log', { text: 'x', mtime: 1 });
    fake.on('file_stat', ({ relativePath }) => {
      if (relativePath === 'big.log' || relativePath === 'huge.md') return { sizeBytes: 12 * 1024 * 1024, modifiedMs: 1 };
      if (relativePath === 'edge.md') return { sizeBytes: 10 * 1024 * 1024, modifiedMs: 1 };
      const file = disk.files.get(relativePath as string);
      if (!file) throw missing();
      return { sizeBytes: file.text.length, modifiedMs: file.mtime };
    });
    disk.put('latin1.txt', '');
    disk.files.get('latin1.txt')!.unreadable = true;
    disk.put('pic.png', '');
    disk.put('app.exe', 'MZ');
    disk.put('huge.md', '# huge');
    disk.put('edge.md', '# at the bound');
    for (const path of ['note.md', 'big.log', 'latin1.txt', 'pic.png', 'app.exe', 'huge.md', 'edge.md']) await store.openFile('v1', path);
    const view = (path: string) => {
      const tab = tabOf(path);
      return [tab.kind, tab.status, tab.placeholderReason, tab.diskMtimeMs !== null];
    };
    expect(view('note.md')).toEqual(['markdown', 'saved', null, true]);
    expect(view('big.log')).toEqual(['binary', 'idle', 'tooLarge', false]);
    expect(view('latin1.txt')).toEqual(['binary', 'idle', 'binary', false]);
    expect(view('pic.png')).toEqual(['image', 'idle', null, false]);
    expect(view('app.exe')).toEqual(['binary', 'idle', 'binary', false]);
    expect(tabOf('app.exe').sizeBytes).toBe(2);
    // A note above 10 MiB is never read and shows the placeholder with its size; one at the bound opens.
    expect(view('huge.md')).toEqual(['binary', 'idle', 'tooLarge', false]);
    expect(tabOf('huge.md').sizeBytes).toBe(12 * 1024 * 1024);
    expect(view('edge.md')).toEqual(['markdown', 'saved', null, true]);
    for (const path of ['big.log', 'huge.md'])
      expect(fake.calls.some((c) => c.cmd === 'file_read' && c.args.relativePath === path)).toBe(false);
  });

  it("asks for the note's time right after its read, without waiting for the text", async () => {
    disk.put('a.md', 'A');
    disk.delays.set('a.md', 500);
    const open = store.openFile('v1', 'a.md');
    await vi.advanceTimersByTimeAsync(10);
    // The size check first; then the read and the time, in that order (the program answers in
    // the order asked, so the time is taken after the text).
    expect(fake.calls.map((c) => c.cmd).filter((cmd) => cmd.startsWith('file_'))).toEqual(['file_stat', 'file_read', 'file_stat']);
    expect(store.tabs).toEqual([]);
    await vi.advanceTimersByTimeAsync(500);
    await open;
    expect(tabOf('a.md')).toMatchObject({ content: 'A', diskMtimeMs: disk.files.get('a.md')!.mtime });
  });

  it('shows the open error for a missing note and adds no tab', async () => {
    await store.openFile('v1', 'gone.md');
    expect(store.tabs).toEqual([]);
    expect(toast.toasts).toMatchObject([{ type: 'error', message: 'Could not open the file', details: 'The file or folder is not there.' }]);
  });

  it('reports a failed open to crash reporting, but not a missing note', async () => {
    const reports: unknown[] = [];
    setCrashReporter({ captureException: (error) => reports.push(error), captureMessage: () => {} });
    try {
      await store.openFile('v1', 'gone.md');
      expect(reports).toEqual([]);
      disk.put('bad.md', 'x');
      fake.on('file_read', () => {
        throw 'stream did not contain valid UTF-8';
      });
      await store.openFile('v1', 'bad.md');
      expect(reports).toHaveLength(1);
      expect((reports[0] as Error).message).toBe('stream did not contain valid UTF-8');
    } finally {
      setCrashReporter(null);
    }
  });

  it('writes the edited active note before opening another', async () => {
    disk.put('a.md', 'A');
    disk.put('b.md', 'B');
    await store.openFile('v1', 'a.md');
    edit('a.md', 'A2');
    await store.openFile('v1', 'b.md');
    expect(disk.text('a.md')).toBe('A2');
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes()).toEqual(['a.md']);
  });
});

describe('autosave', () => {
  beforeEach(async () => {
    disk.put('a.md', 'A');
    disk.put('b.md', 'B');
    await store.openFile('v1', 'a.md');
  });

  it('writes 1500 ms after the last edit and moves through the statuses', async () => {
    edit('a.md', 'A1');
    await vi.advanceTimersByTimeAsync(1000);
    edit('a.md', 'A2');
    expect(store.status).toBe('modified');
    await vi.advanceTimersByTimeAsync(1499);
    expect(writes()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes()).toEqual(['a.md']);
    expect(disk.text('a.md')).toBe('A2');
    expect(tabOf('a.md')).toMatchObject({ status: 'saved', baselineContent: 'A2', diskMtimeMs: disk.files.get('a.md')!.mtime });
  });

  it('keeps the timer of a tab left for another and saves it there', async () => {
    await store.openFile('v1', 'b.md');
    store.activateTab(tabOf('a.md').id);
    edit('a.md', 'A1');
    store.activateTab(tabOf('b.md').id);
    edit('a.md', 'A2');
    await vi.advanceTimersByTimeAsync(1500);
    expect(disk.text('a.md')).toBe('A2');
  });

  it('ignores edits in a read-only vault', async () => {
    disk.put('r.md', 'R');
    await store.openFile('ro', 'r.md');
    store.updateContentFor('ro', 'r.md', 'changed');
    await vi.advanceTimersByTimeAsync(2000);
    expect(tabOf('r.md')).toMatchObject({ content: 'R', status: 'saved' });
    expect(writes()).toEqual([]);
  });

  it('marks a failed write "error" with a sticky toast, and a forced save rejects', async () => {
    disk.failWrites = true;
    edit('a.md', 'A1');
    await vi.advanceTimersByTimeAsync(1500);
    expect(store.status).toBe('error');
    expect(toast.toasts).toMatchObject([{ type: 'error', message: 'Save failed', duration: 0 }]);
    await expect(store.forceSave()).rejects.toEqual(denied());
  });

  it('flushes pending and failed edits at close time; a failure reports false', async () => {
    await store.openFile('v1', 'b.md');
    edit('a.md', 'A1');
    disk.failing.add('b.md');
    edit('b.md', 'B1');
    await vi.advanceTimersByTimeAsync(200);
    expect(await store.flushAll()).toBe(false);
    expect(disk.text('a.md')).toBe('A1');
    expect(tabOf('b.md').status).toBe('error');
    // The note whose write failed is written again by the next flush.
    disk.failing.clear();
    expect(await store.flushAll()).toBe(true);
    expect(disk.text('b.md')).toBe('B1');
  });

  it('makes only one write for saves requested while one is in flight', async () => {
    edit('a.md', 'A1');
    await Promise.all([store.forceSave(), store.forceSave(), store.flushAll()]);
    expect(writes()).toEqual(['a.md']);
  });
});

describe('edits still waiting in the rich view', () => {
  const conversions: CoalescedConversion[] = [];
  // An edit the view has not converted yet: it reaches the store only when flushed or after the pause.
  const pendingEdit = (path: string, text: string) => {
    const conversion = new CoalescedConversion(() => edit(path, text));
    conversions.push(conversion);
    conversion.schedule();
  };

  beforeEach(async () => {
    disk.put('a.md', 'A');
    disk.put('b.md', 'B');
    disk.put('c.md', 'C');
    await store.openFile('v1', 'b.md');
    await store.openFile('v1', 'a.md');
  });
  afterEach(() => {
    for (const conversion of conversions.splice(0)) conversion.cancel(), conversion.dispose();
  });

  it.each([
    ['the close flush', () => store.flushAll()],
    ['a forced save', () => store.forceSave()],
    ['closing its tab', () => store.closeTab(tabOf('a.md').id)],
    ['closing every tab', () => store.close()],
    ['opening another note', () => store.openFile('v1', 'c.md')],
    ['saving before a deletion', () => store.saveTabsWhere(() => true)]
  ])('are written by %s that follows at once', async (_, action) => {
    pendingEdit('a.md', 'A typed');
    expect(tabOf('a.md').content).toBe('A');
    await action();
    expect(disk.text('a.md')).toBe('A typed');
  });

  // Every action of the store with arguments that reach its effect; a new action missing here
  // fails the first test below, so none can skip taking in the view's pending edits.
  const actions: Record<string, () => unknown> = {
    openFile: () => store.openFile('v1', 'c.md'),
    forceSave: () => store.forceSave(),
    flushAll: () => store.flushAll(),
    saveTabsWhere: () => store.saveTabsWhere(() => true),
    closeTabsWhere: () => store.closeTabsWhere((tab) => tab.relativePath === 'b.md'),
    settleAll: () => store.settleAll(),
    close: () => store.close(),
    closeTab: () => store.closeTab(tabOf('b.md').id),
    closeActiveTab: () => store.closeActiveTab(),
    closeDocumentsUnder: () => store.closeDocumentsUnder('v1', 'b.md'),
    renamePath: () => {
      // As after a rename: the file has moved on disk when the tabs follow it.
      disk.files.set('renamed.md', disk.files.get('a.md')!);
      disk.files.delete('a.md');
      return store.renamePath('v1', 'a.md', 'renamed.md');
    },
    activateTab: () => store.activateTab(tabOf('b.md').id),
    activateTabAtIndex: () => store.activateTabAtIndex(1),
    reorderTabs: () => store.reorderTabs(0, 1),
    recheckOpenFiles: () => store.recheckOpenFiles(),
    applyExternalContent: () => store.applyExternalContent('v1', 'b.md', 'B theirs'),
    reloadFromDisk: () => store.reloadFromDisk(tabOf('b.md').id),
    keepLocalVersion: () => store.keepLocalVersion(tabOf('b.md').id)
  };
  // The way the pending edits themselves arrive.
  const receivesEdits = ['updateContentFor'];

  it('are taken in by every action of the store', () => {
    const own = Object.keys(store).filter((key) => typeof (store as unknown as Record<string, unknown>)[key] === 'function');
    expect(own.sort()).toEqual([...Object.keys(actions), ...receivesEdits].sort());
  });

  it.each(Object.entries(actions))('are taken in before %s acts', async (_, action) => {
    let seenBy: string | undefined;
    const conversion = new CoalescedConversion(() => {
      seenBy = tabOf('a.md').relativePath;
      edit('a.md', 'A typed');
    });
    conversions.push(conversion);
    conversion.schedule();
    const done = action();
    // Converted at once, on the note as it stood before the action moved or closed it.
    expect(seenBy).toBe('a.md');
    await done;
    await vi.advanceTimersByTimeAsync(2000);
    expect([disk.text('a.md'), disk.text('renamed.md')]).toContain('A typed');
  });

  it('reach the store when another tab is activated, and are saved there', async () => {
    pendingEdit('a.md', 'A typed');
    store.activateTab(tabOf('b.md').id);
    expect(tabOf('a.md')).toMatchObject({ content: 'A typed', status: 'modified' });
    await vi.advanceTimersByTimeAsync(1500);
    expect(disk.text('a.md')).toBe('A typed');
  });

  it('count as local edits when the note changes on disk', async () => {
    pendingEdit('a.md', 'A typed');
    disk.put('a.md', 'A theirs');
    await store.recheckOpenFiles();
    expect(tabOf('a.md')).toMatchObject({ status: 'conflict', content: 'A typed', reloadCount: 0 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(disk.text('a.md')).toBe('A theirs');
  });

  it('are converted once after typing pauses', async () => {
    const convert = vi.fn();
    const conversion = new CoalescedConversion(convert, 250);
    conversions.push(conversion);
    for (let key = 0; key < 5; key++) {
      conversion.schedule();
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(convert).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(150);
    expect(convert).toHaveBeenCalledTimes(1);
    // Nothing pending: a flush converts nothing, and a disposed conversion takes no more edits.
    store.flushAll();
    conversion.dispose();
    conversion.schedule();
    await vi.advanceTimersByTimeAsync(1000);
    expect(convert).toHaveBeenCalledTimes(1);
  });
});

describe('tab list', () => {
  beforeEach(async () => {
    for (const path of ['notes/a/x.md', 'notes/a/sub/y.md', 'notes/ab.md']) {
      disk.put(path, path);
      await store.openFile('v1', path);
    }
  });

  it('moves tabs along a renamed folder and leaves look-alike names', () => {
    expect(store.renamePath('v1', 'notes/a', 'notes/b')).toBe(true);
    expect(store.tabs.map((tab) => tab.relativePath)).toEqual(['notes/b/x.md', 'notes/b/sub/y.md', 'notes/ab.md']);
    expect(store.renamePath('v1', 'nothing', 'else')).toBe(false);
  });

  it('reorders with clamping and activates by position', () => {
    store.reorderTabs(0, 99);
    expect(store.tabs.map((tab) => tab.relativePath)).toEqual(['notes/a/sub/y.md', 'notes/ab.md', 'notes/a/x.md']);
    store.reorderTabs(5, 0);
    store.activateTabAtIndex(1);
    expect(store.activeTab?.relativePath).toBe('notes/a/sub/y.md');
    store.activateTabAtIndex(9);
    expect(store.activeTab?.relativePath).toBe('notes/a/sub/y.md');
  });

  it('activates the left neighbour of a closed active tab, or the new first', async () => {
    store.activateTabAtIndex(2);
    await store.closeActiveTab();
    expect(store.activeTab?.relativePath).toBe('notes/a/x.md');
    await store.closeActiveTab();
    expect(store.activeTab?.relativePath).toBe('notes/ab.md');
    await store.closeTab('unknown');
    await store.closeActiveTab();
    expect([store.tabs, store.activeTabId, store.status]).toEqual([[], null, 'idle']);
  });
});

describe('disk conflicts', () => {
  beforeEach(async () => {
    disk.put('n.md', 'disk 1');
    await store.openFile('v1', 'n.md');
  });

  it('adopts the witness of a touched note without reloading', async () => {
    disk.touch('n.md');
    await store.recheckOpenFiles();
    expect(tabOf('n.md')).toMatchObject({ reloadCount: 0, diskMtimeMs: disk.files.get('n.md')!.mtime });
    expect(toast.toasts).toEqual([]);
  });

  it('reloads a clean note changed outside and says so', async () => {
    disk.put('n.md', 'disk 2');
    await store.recheckOpenFiles();
    expect(tabOf('n.md')).toMatchObject({ content: 'disk 2', baselineContent: 'disk 2', status: 'saved', reloadCount: 1 });
    expect(toast.toasts).toMatchObject([{ type: 'success', message: 'Reloaded from disk' }]);
  });

  it('marks a conflict over local edits, never writes, and resolves by keep or reload', async () => {
    edit('n.md', 'mine');
    disk.put('n.md', 'theirs');
    await store.recheckOpenFiles();
    expect(store.status).toBe('conflict');
    await vi.advanceTimersByTimeAsync(5000);
    expect(disk.text('n.md')).toBe('theirs');

    // An edit during the conflict meets the guard again at its save.
    edit('n.md', 'mine 2');
    await vi.advanceTimersByTimeAsync(1500);
    expect([store.status, disk.text('n.md'), writes()]).toEqual(['conflict', 'theirs', []]);

    await store.keepLocalVersion(store.activeTabId!);
    expect([store.status, disk.text('n.md')]).toEqual(['saved', 'mine 2']);

    edit('n.md', 'mine 3');
    disk.put('n.md', 'theirs 2');
    await store.recheckOpenFiles();
    await store.reloadFromDisk(store.activeTabId!);
    expect(tabOf('n.md')).toMatchObject({ content: 'theirs 2', status: 'saved' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(disk.text('n.md')).toBe('theirs 2');
  });

  it('refuses to write over a changed note it can no longer read', async () => {
    edit('n.md', 'mine');
    disk.put('n.md', 'theirs');
    disk.files.get('n.md')!.unreadable = true;
    await vi.advanceTimersByTimeAsync(1500);
    expect(store.status).toBe('conflict');
    expect(writes()).toEqual([]);
  });

  it('marks a deleted note and writes it again on request', async () => {
    disk.files.delete('n.md');
    await store.recheckOpenFiles();
    expect(tabOf('n.md')).toMatchObject({ status: 'deleted', content: 'disk 1' });
    edit('n.md', 'kept');
    await vi.advanceTimersByTimeAsync(1500);
    expect([store.status, writes()]).toEqual(['deleted', []]);
    await store.keepLocalVersion(store.activeTabId!);
    expect([store.status, disk.text('n.md')]).toEqual(['saved', 'kept']);
  });

  it('marks a note "deleted" when its reload finds nothing', async () => {
    edit('n.md', 'mine');
    disk.files.delete('n.md');
    await store.reloadFromDisk(store.activeTabId!);
    expect(tabOf('n.md')).toMatchObject({ status: 'deleted', content: 'mine' });
  });

  it('runs exactly one more pass for any number of requests during a pass', async () => {
    let release!: () => void;
    fake.on('file_stat', () => new Promise((resolve) => (release = () => resolve({ sizeBytes: 1, modifiedMs: 1 }))));
    const first = store.recheckOpenFiles();
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 5; i++) void store.recheckOpenFiles();
    const stats = () => count('file_stat');
    const before = stats();
    release();
    await vi.advanceTimersByTimeAsync(0);
    release();
    await first;
    expect(stats() - before).toBe(1);
  });

  it('re-checks a note skipped while saving once the write settles', async () => {
    let finishWrite!: () => void;
    fake.on('file_write', ({ content }) =>
      new Promise((resolve) => {
        finishWrite = () => {
          disk.put('n.md', content as string);
          resolve(null);
        };
      })
    );
    edit('n.md', 'mine');
    await vi.advanceTimersByTimeAsync(1500);
    expect(store.status).toBe('saving');
    const statsBefore = count('file_stat');
    await store.recheckOpenFiles();
    expect(count('file_stat')).toBe(statsBefore);
    finishWrite();
    await vi.advanceTimersByTimeAsync(0);
    // One stat takes the new witness after the write, one is the re-check that was put off.
    expect(count('file_stat')).toBe(statsBefore + 2);
    expect(tabOf('n.md')).toMatchObject({ status: 'saved', reloadCount: 0 });
  });

  it('takes text written by others when clean or equal, else shows the conflict', async () => {
    store.applyExternalContent('v1', 'n.md', 'agent 1');
    expect(tabOf('n.md')).toMatchObject({ content: 'agent 1', status: 'saved', reloadCount: 1 });
    edit('n.md', 'local');
    store.applyExternalContent('v1', 'n.md', 'local');
    expect(tabOf('n.md')).toMatchObject({ status: 'saved', baselineContent: 'local' });
    edit('n.md', 'local 2');
    store.applyExternalContent('v1', 'n.md', 'agent 2');
    expect(tabOf('n.md')).toMatchObject({ status: 'conflict', content: 'local 2' });
    expect(writes()).toEqual([]);
  });

  it('never re-checks or guards a note without a witness', async () => {
    fake.on('file_stat', () => {
      throw missing();
    });
    disk.put('w.md', 'W');
    await store.openFile('v1', 'w.md');
    expect(tabOf('w.md').diskMtimeMs).toBeNull();
    await store.recheckOpenFiles();
    expect(tabOf('w.md').status).toBe('saved');
    edit('w.md', 'W2');
    await vi.advanceTimersByTimeAsync(1500);
    expect(disk.text('w.md')).toBe('W2');
  });
});

describe('closing saves first', () => {
  beforeEach(async () => {
    disk.put('a.md', 'A');
    disk.put('b.md', 'B');
    await store.openFile('v1', 'a.md');
    await store.openFile('v1', 'b.md');
  });

  it('writes a pending edit before its tab closes', async () => {
    edit('b.md', 'B1');
    expect(await store.closeActiveTab()).toBe(true);
    expect(disk.text('b.md')).toBe('B1');
    expect(store.tabs.map((tab) => tab.relativePath)).toEqual(['a.md']);
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes()).toEqual(['b.md']);
  });

  it('keeps a tab whose save fails when nobody can be asked, and closes the others quietly', async () => {
    edit('a.md', 'A1');
    edit('b.md', 'B1');
    disk.failWrites = true;
    expect(await store.closeTabsWhere(() => true, 'quiet')).toBe(false);
    expect(store.tabs.map((tab) => [tab.relativePath, tab.status, tab.content])).toEqual([
      ['a.md', 'error', 'A1'],
      ['b.md', 'error', 'B1']
    ]);
    disk.failWrites = false;
    disk.failing.add('a.md');
    expect(await store.closeTabsWhere(() => true, 'quiet')).toBe(false);
    expect(store.tabs.map((tab) => tab.relativePath)).toEqual(['a.md']);
    expect(store.activeTab?.relativePath).toBe('a.md');
    expect(disk.text('b.md')).toBe('B1');
    // Without a question the "ask" policy discards nothing either.
    expect(await store.closeActiveTab()).toBe(false);
    expect(store.tabs.map((tab) => tab.relativePath)).toEqual(['a.md']);
  });

  // Each answer to the question asked before a tab with unsavable text closes.
  const cases: Array<{
    name: string;
    setUp: () => Promise<void>;
    answers: Array<'keep' | 'discard' | 'cancel'>;
    reasons: string[];
    closed: boolean;
    disk: string | undefined;
  }> = [
    {
      name: 'conflict, keep: my text replaces the disk',
      setUp: async () => {
        edit('b.md', 'mine');
        disk.put('b.md', 'theirs');
        await store.recheckOpenFiles();
      },
      answers: ['keep'],
      reasons: ['conflict'],
      closed: true,
      disk: 'mine'
    },
    {
      name: 'conflict, discard: the disk text stays',
      setUp: async () => {
        edit('b.md', 'mine');
        disk.put('b.md', 'theirs');
        await store.recheckOpenFiles();
      },
      answers: ['discard'],
      reasons: ['conflict'],
      closed: true,
      disk: 'theirs'
    },
    {
      name: 'deleted, keep: the note is written again',
      setUp: async () => {
        disk.files.delete('b.md');
        await store.recheckOpenFiles();
      },
      answers: ['keep'],
      reasons: ['deleted'],
      closed: true,
      disk: 'B'
    },
    {
      name: 'deleted, cancel: the tab stays open',
      setUp: async () => {
        disk.files.delete('b.md');
        await store.recheckOpenFiles();
      },
      answers: ['cancel'],
      reasons: ['deleted'],
      closed: false,
      disk: undefined
    },
    {
      name: 'failing save, retry fails again, then discard',
      setUp: async () => {
        edit('b.md', 'B1');
        disk.failing.add('b.md');
      },
      answers: ['keep', 'discard'],
      reasons: ['error', 'error'],
      closed: true,
      disk: 'B'
    },
    {
      name: 'conflict, keep, the write fails, cancel',
      setUp: async () => {
        edit('b.md', 'mine');
        disk.put('b.md', 'theirs');
        await store.recheckOpenFiles();
        disk.failing.add('b.md');
      },
      answers: ['keep', 'cancel'],
      reasons: ['conflict', 'error'],
      closed: false,
      disk: 'theirs'
    }
  ];

  it.each(cases)('asks before closing: $name', async ({ setUp, answers, reasons, closed, disk: expected }) => {
    await setUp();
    const asked: string[] = [];
    const queue = [...answers];
    store.askUnsaved = async ({ tab, reason }) => {
      expect(tab.relativePath).toBe('b.md');
      asked.push(reason);
      return queue.shift() ?? 'cancel';
    };
    expect(await store.closeActiveTab()).toBe(closed);
    expect(asked).toEqual(reasons);
    expect(store.tabs.some((tab) => tab.relativePath === 'b.md')).toBe(!closed);
    expect(disk.text('b.md')).toBe(expected);
  });

  it('settles every tab before the window closes and stops at "cancel"', async () => {
    edit('a.md', 'A1');
    disk.files.delete('b.md');
    await store.recheckOpenFiles();
    store.askUnsaved = async () => 'cancel';
    expect(await store.settleAll()).toBe(false);
    expect(disk.text('a.md')).toBe('A1');
    store.askUnsaved = async () => 'discard';
    expect(await store.settleAll()).toBe(true);
    expect(disk.text('b.md')).toBeUndefined();
  });

  it('saves the open notes of a folder before they close', async () => {
    disk.put('dir/c.md', 'C');
    await store.openFile('v1', 'dir/c.md');
    edit('dir/c.md', 'C1');
    expect(await store.closeDocumentsUnder('v1', 'dir')).toBe(true);
    expect(disk.text('dir/c.md')).toBe('C1');
    expect(store.tabs.map((tab) => tab.relativePath)).toEqual(['a.md', 'b.md']);
  });
});

// Every open document: an ordered list of tabs with one active tab, automatic saving after a
// quiet time, a save status per tab, and a disk witness per note so that a change made on disk
// by another program is never overwritten silently. The rich view reports its edits once typing
// pauses, so every action below first takes in the edits still pending there (takingInEdits).
import { fileRead, fileStat, fileWrite } from '$lib/bridge/api';
import { flushPendingEdits } from '$lib/stores/pendingEdits';
import type { LastOpenedFile } from '$lib/bridge/types';
import { i18n, t } from '$lib/i18n';
import { isNotFoundError } from '$lib/bridge/nativeErrors';
import { captureException } from '$lib/utils/crashReport';
import { errorText } from '$lib/bridge/errorText';
import { failureDetail } from '$lib/i18n/failures';
import { classifyFile, MAX_MARKDOWN_BYTES, type FileKind } from '$lib/utils/fileType';
import { recentFilesStore } from './recentFiles.svelte';
import { settingsStore } from './settings.svelte';
import { toast } from './toast.svelte';
import { vaultsStore, type OpenDocuments } from './vaults.svelte';

export type SaveStatus = 'idle' | 'loading' | 'modified' | 'saving' | 'saved' | 'error' | 'conflict' | 'deleted';
export type PlaceholderReason = 'binary' | 'tooLarge';
export type ActiveFile = LastOpenedFile;

export interface Tab {
  id: string;
  vaultId: string;
  relativePath: string;
  content: string;
  status: SaveStatus;
  lastSavedAt: number | null;
  kind: FileKind;
  sizeBytes: number | null;
  placeholderReason: PlaceholderReason | null;
  diskMtimeMs: number | null;
  baselineContent: string;
  reloadCount: number;
}

export const MAX_TEXT_BYTES = 10 * 1024 * 1024;
export const DEFAULT_DEBOUNCE_MS = 1500;

let nextTabId = 1;
export function generateTabId(): string {
  return `tab-${nextTabId++}-${Date.now()}`;
}

function saveFailedTitle(): string {
  return i18n.locale === 'fr' ? 'Sauvegarde échouée' : 'Save failed';
}

/** The outcome of saving tabs before they close: the first failure, or null. */
export interface SaveFailure {
  id: string;
  error: unknown;
}

/** Why a tab about to close still holds text that is not on disk. */
export type UnsavedReason = 'conflict' | 'deleted' | 'error';
/** keep: write the user's text (again); discard: close without it; cancel: do not close. */
export type UnsavedAnswer = 'keep' | 'discard' | 'cancel';
export interface UnsavedCase {
  tab: Tab;
  reason: UnsavedReason;
  /** The last save's failure, for "error". */
  error: string | null;
}
export type UnsavedAsker = (question: UnsavedCase) => Promise<UnsavedAnswer>;

/**
 * How closing treats a tab whose text cannot simply be saved: "ask" puts the question to the
 * user; "quiet" closes conflicts and deleted notes and keeps a tab whose save fails, for closes
 * that follow a removal the user already confirmed.
 */
export type UnsavedPolicy = 'ask' | 'quiet';

/**
 * Every action of the tabs store runs through this guard: the edits still pending in the rich view
 * are taken in before the action reads, saves, moves, closes or replaces anything, so that no
 * action works on text behind what is on screen. The one exception is `updateContentFor`, through
 * which those edits arrive.
 */
function takingInEdits<A extends unknown[], R>(action: (...args: A) => R): (...args: A) => R {
  return (...args) => {
    flushPendingEdits();
    return action(...args);
  };
}

export class TabsStore {
  tabs = $state.raw<Tab[]>([]);
  activeTabId = $state<string | null>(null);

  /**
   * Asks the user what becomes of a tab's unsaved text before it closes. The page installs it;
   * without one nothing is discarded (the tab stays open).
   */
  askUnsaved: UnsavedAsker | null = null;

  /**
   * Starts loading what shows a Markdown note, called as one begins to open so that the load runs
   * beside the read. The page installs it (the editor's views sit above the stores).
   */
  prepareMarkdown: (() => void) | null = null;

  activeTab = $derived(this.tabs.find((tab) => tab.id === this.activeTabId) ?? null);

  get activeFile(): ActiveFile | null {
    const tab = this.activeTab;
    return tab ? { vaultId: tab.vaultId, relativePath: tab.relativePath } : null;
  }
  get content(): string {
    return this.activeTab?.content ?? '';
  }
  get status(): SaveStatus {
    return this.activeTab?.status ?? 'idle';
  }
  get lastSavedAt(): number | null {
    return this.activeTab?.lastSavedAt ?? null;
  }
  get kind(): FileKind {
    return this.activeTab?.kind ?? 'markdown';
  }
  get sizeBytes(): number | null {
    return this.activeTab?.sizeBytes ?? null;
  }
  get placeholderReason(): PlaceholderReason | null {
    return this.activeTab?.placeholderReason ?? null;
  }

  private saveTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private saving = new Map<string, Promise<void>>();
  private openRequestId = 0;
  private rechecking = false;
  private recheckPending = false;
  private recheckAfterSave = new Set<string>();

  private find(id: string): Tab | undefined {
    return this.tabs.find((tab) => tab.id === id);
  }

  private findDocument(vaultId: string, relativePath: string): Tab | undefined {
    return this.tabs.find((tab) => tab.vaultId === vaultId && tab.relativePath === relativePath);
  }

  /** Replaces a tab's record with a changed copy; a tab closed meanwhile stays closed. */
  private patch(id: string, changes: Partial<Tab>): void {
    this.tabs = this.tabs.map((tab) => (tab.id === id ? { ...tab, ...changes } : tab));
  }

  private autosaveDelay(): number {
    return settingsStore.isLoaded ? settingsStore.current.editor.autosaveDelayMs : DEFAULT_DEBOUNCE_MS;
  }

  private cancelPendingSave(id: string): void {
    const timer = this.saveTimers.get(id);
    if (timer === undefined) return;
    clearTimeout(timer);
    this.saveTimers.delete(id);
  }

  private remember(entry: ActiveFile, recent: boolean): void {
    void vaultsStore.setLastOpenedFile({ vaultId: entry.vaultId, relativePath: entry.relativePath });
    if (recent) recentFilesStore.record(entry);
  }

  private async statMtime(vaultId: string, relativePath: string): Promise<number | null> {
    try {
      return (await fileStat(vaultId, relativePath)).modifiedMs;
    } catch {
      return null;
    }
  }

  openFile = takingInEdits(async (vaultId: string, relativePath: string): Promise<void> => {
    const request = ++this.openRequestId;
    const existing = this.findDocument(vaultId, relativePath);
    if (existing) {
      this.activeTabId = existing.id;
      this.remember({ vaultId, relativePath }, true);
      return;
    }

    const current = this.activeTab;
    if (current) {
      if (current.status === 'modified') {
        try {
          await this.flushSave(current.id);
        } catch (error) {
          console.error('[activeFile] flush before tab switch failed', error);
        }
      }
      this.cancelPendingSave(current.id);
    }

    let kind = classifyFile(relativePath);
    if (kind === 'markdown') this.prepareMarkdown?.();
    let content = '';
    let sizeBytes: number | null = null;
    let placeholderReason: PlaceholderReason | null = null;
    let diskMtimeMs: number | null = null;
    try {
      if (kind === 'markdown') {
        // A note too large for the editor is never read; when its size cannot be had, the read decides.
        const size = await fileStat(vaultId, relativePath).then((stat) => stat.sizeBytes, () => null);
        if (size !== null && size > MAX_MARKDOWN_BYTES) {
          kind = 'binary';
          sizeBytes = size;
          placeholderReason = 'tooLarge';
        } else {
          // The note's time is asked for with its read rather than after its answer: the program
          // answers in the order asked, so the time is still taken after the text was read, and the
          // open waits for one answer less (each answer waits for the page's next free moment,
          // a frame away while the palette fades out).
          const reading = fileRead(vaultId, relativePath);
          const stamping = this.statMtime(vaultId, relativePath);
          content = await reading;
          // The editor benchmark's boundary between reading a note and showing it.
          performance.mark('quivet:editor:read');
          diskMtimeMs = await stamping;
        }
      } else {
        sizeBytes = (await fileStat(vaultId, relativePath)).sizeBytes;
        if (kind === 'text') {
          if (sizeBytes > MAX_TEXT_BYTES) {
            kind = 'binary';
            placeholderReason = 'tooLarge';
          } else {
            try {
              content = await fileRead(vaultId, relativePath);
            } catch {
              kind = 'binary';
              placeholderReason = 'binary';
            }
          }
        } else if (kind === 'binary') {
          placeholderReason = 'binary';
        }
      }
    } catch (error) {
      if (request !== this.openRequestId) return;
      toast.error(t('viewer.openError'), { details: failureDetail(error) });
      // A note deleted on disk is the user's business; any other failure to open is a fault.
      if (!isNotFoundError(error)) captureException(error instanceof Error ? error : new Error(errorText(error)));
      return;
    }
    if (request !== this.openRequestId) return;

    const tab: Tab = {
      id: generateTabId(),
      vaultId,
      relativePath,
      content,
      status: kind === 'markdown' ? 'saved' : 'idle',
      lastSavedAt: Date.now(),
      kind,
      sizeBytes,
      placeholderReason,
      diskMtimeMs,
      baselineContent: content,
      reloadCount: 0
    };
    this.tabs = [...this.tabs, tab];
    this.activeTabId = tab.id;
    this.remember({ vaultId, relativePath }, true);
  });

  updateContentFor = (vaultId: string, relativePath: string, text: string): void => {
    const tab = this.findDocument(vaultId, relativePath);
    if (!tab || tab.kind !== 'markdown' || tab.content === text) return;
    if (vaultsStore.isVaultReadonly(tab.vaultId)) return;
    this.patch(tab.id, { content: text, status: 'modified' });
    this.cancelPendingSave(tab.id);
    const id = tab.id;
    this.saveTimers.set(
      id,
      setTimeout(() => {
        this.saveTimers.delete(id);
        this.flushSave(id).catch(() => {
          // The failure is already shown as a sticky toast and the "error" status.
        });
      }, this.autosaveDelay())
    );
  };

  /** Saves one tab; a save requested while one is in flight waits for that one. */
  private flushSave(id: string): Promise<void> {
    const inflight = this.saving.get(id);
    if (inflight) return inflight;
    const run = (async () => {
      try {
        await this.writeTab(id);
      } finally {
        this.saving.delete(id);
        if (this.recheckAfterSave.delete(id)) void this.recheckOpenFiles();
      }
    })();
    this.saving.set(id, run);
    return run;
  }

  private async writeTab(id: string): Promise<void> {
    const tab = this.find(id);
    if (!tab || tab.kind !== 'markdown' || vaultsStore.isVaultReadonly(tab.vaultId)) return;
    if (!(await this.diskGuard(tab))) return;
    this.patch(id, { status: 'saving' });
    try {
      await fileWrite(tab.vaultId, tab.relativePath, tab.content);
    } catch (error) {
      this.patch(id, { status: 'error' });
      toast.error(saveFailedTitle(), { details: failureDetail(error), duration: 0 });
      throw error;
    }
    const witness = await this.statMtime(tab.vaultId, tab.relativePath);
    this.patch(id, { status: 'saved', lastSavedAt: Date.now(), diskMtimeMs: witness, baselineContent: tab.content });
  }

  /** True when the write may go ahead; otherwise the tab is marked "conflict" or "deleted". */
  private async diskGuard(record: Tab): Promise<boolean> {
    if (record.diskMtimeMs === null) return true;
    const witness = await this.statMtime(record.vaultId, record.relativePath);
    if (witness === null) {
      this.patch(record.id, { status: 'deleted' });
      return false;
    }
    if (witness === record.diskMtimeMs) return true;
    let disk: string;
    try {
      disk = await fileRead(record.vaultId, record.relativePath);
    } catch {
      // Changed on disk and unreadable now: what is there cannot be compared, so it is not
      // overwritten; the user decides.
      this.patch(record.id, { status: 'conflict' });
      return false;
    }
    if (disk !== record.baselineContent) {
      this.patch(record.id, { status: 'conflict' });
      return false;
    }
    this.patch(record.id, { diskMtimeMs: witness });
    return true;
  }

  forceSave = takingInEdits(async (): Promise<void> => {
    const id = this.activeTabId;
    if (id === null || !this.find(id)) return;
    this.cancelPendingSave(id);
    await this.flushSave(id);
  });

  private hasUnsavedEdit(tab: Tab): boolean {
    return this.saveTimers.has(tab.id) || tab.status === 'modified' || tab.status === 'error';
  }

  flushAll = takingInEdits(async (): Promise<boolean> => {
    let ok = true;
    const inflight = [...this.saving.values()];
    for (const result of await Promise.allSettled(inflight)) {
      if (result.status === 'rejected') ok = false;
    }
    // A tab whose last write failed still holds text that is not on disk: it is written again.
    const pending = this.tabs.filter((tab) => this.hasUnsavedEdit(tab));
    for (const tab of pending) {
      this.cancelPendingSave(tab.id);
      try {
        await this.flushSave(tab.id);
      } catch {
        ok = false;
      }
    }
    return ok;
  });

  /**
   * Saves the unsaved edits of the tabs that match, one after the other. Returns the first
   * failure, or null when every save landed or was refused by the disk guard.
   */
  saveTabsWhere = takingInEdits(async (matches: (tab: Tab) => boolean): Promise<SaveFailure | null> => {
    let failure: SaveFailure | null = null;
    for (const tab of this.tabs.filter(matches)) {
      const error = await this.saveBeforeClose(tab.id);
      if (error !== undefined && failure === null) failure = { id: tab.id, error };
    }
    return failure;
  });

  /** The error of the last save attempt, or undefined when nothing is left unsaved. */
  private async saveBeforeClose(id: string): Promise<unknown> {
    const inflight = this.saving.get(id);
    if (inflight) await inflight.catch(() => {});
    const tab = this.find(id);
    if (!tab || !this.hasUnsavedEdit(tab)) return undefined;
    this.cancelPendingSave(id);
    try {
      await this.flushSave(id);
      return undefined;
    } catch (error) {
      return error ?? 'save failed';
    }
  }

  /**
   * Settles one tab before it closes. Its pending edit is saved; when its text still cannot reach
   * the disk (a conflict, a deleted note, a save that fails) the user decides. "keep" writes it
   * over the disk (again) and asks anew when that write fails too.
   */
  private async settleTab(id: string): Promise<'closable' | 'kept'> {
    for (;;) {
      const tab = this.find(id);
      if (!tab) return 'closable';
      let reason: UnsavedReason;
      let error: string | null = null;
      if (tab.kind === 'markdown' && (tab.status === 'conflict' || tab.status === 'deleted')) {
        reason = tab.status;
      } else {
        const failure = await this.saveBeforeClose(id);
        const after = this.find(id);
        if (failure === undefined) {
          // The disk guard may have refused the write: the tab is now a conflict to ask about.
          if (after && after.kind === 'markdown' && (after.status === 'conflict' || after.status === 'deleted')) continue;
          return 'closable';
        }
        reason = 'error';
        error = failureDetail(failure);
      }
      const current = this.find(id);
      if (!current) return 'closable';
      const answer = this.askUnsaved ? await this.askUnsaved({ tab: current, reason, error }) : 'cancel';
      if (answer === 'discard') return 'closable';
      if (answer === 'cancel') return 'kept';
      if (reason !== 'error') {
        try {
          await this.keepLocalVersion(id);
        } catch {
          // The tab now has the "error" status: the next round asks with the failure.
        }
      }
    }
  }

  /**
   * Closes the tabs that match once their pending edits are saved. With the "ask" policy a tab
   * whose text cannot be saved as it is puts the question, and "cancel" stops the close there:
   * that tab and the ones after it stay open. With "quiet", a tab whose save fails stays open
   * with its "error" status and toast. Resolves to true when every such tab was closed.
   */
  closeTabsWhere = takingInEdits(async (matches: (tab: Tab) => boolean, policy: UnsavedPolicy = 'ask'): Promise<boolean> => {
    const ids = this.tabs.filter(matches).map((tab) => tab.id);
    const closing = new Set<string>();
    let allClosed = true;
    for (const id of ids) {
      if (policy === 'ask') {
        if ((await this.settleTab(id)) === 'kept') {
          allClosed = false;
          break;
        }
        closing.add(id);
      } else if ((await this.saveBeforeClose(id)) === undefined) {
        closing.add(id);
      } else {
        allClosed = false;
      }
    }
    if (closing.size > 0) this.removeTabs(closing);
    return allClosed;
  });

  /**
   * Before the window closes: every pending save is written, and each tab whose text still
   * cannot reach the disk is put to the user. False when the user chose to stay.
   */
  settleAll = takingInEdits(async (): Promise<boolean> => {
    await Promise.allSettled([...this.saving.values()]);
    for (const tab of [...this.tabs]) {
      if ((await this.settleTab(tab.id)) === 'kept') return false;
    }
    return true;
  });

  private removeTabs(ids: Set<string>): void {
    const before = this.tabs;
    for (const id of ids) this.cancelPendingSave(id);
    const after = before.filter((tab) => !ids.has(tab.id));
    this.tabs = after;
    if (this.activeTabId === null || !ids.has(this.activeTabId)) return;
    const index = before.findIndex((tab) => tab.id === this.activeTabId);
    const left = before.slice(0, index).reverse().find((tab) => !ids.has(tab.id));
    this.activeTabId = left?.id ?? after[0]?.id ?? null;
  }

  /** Closes every tab (after saving its pending edit). */
  close = takingInEdits((): Promise<boolean> => this.closeTabsWhere(() => true));

  closeTab = takingInEdits(async (id: string): Promise<boolean> => {
    if (!this.find(id)) return true;
    return this.closeTabsWhere((tab) => tab.id === id);
  });

  closeActiveTab = takingInEdits((): Promise<boolean> =>
    this.activeTabId === null ? Promise.resolve(true) : this.closeTab(this.activeTabId));

  /** Closes the documents at a path or inside a folder, saving their edits first. */
  closeDocumentsUnder = takingInEdits((vaultId: string, path: string, policy: UnsavedPolicy = 'ask'): Promise<boolean> =>
    this.closeTabsWhere(
      (tab) => tab.vaultId === vaultId && (tab.relativePath === path || tab.relativePath.startsWith(path + '/')),
      policy
    ));

  /** A pending edit is taken in first, so it is reported under the path it was made at. */
  renamePath = takingInEdits((vaultId: string, oldPath: string, newPath: string): boolean => {
    let changed = false;
    const next = this.tabs.map((tab) => {
      if (tab.vaultId !== vaultId) return tab;
      if (tab.relativePath === oldPath) {
        changed = true;
        return { ...tab, relativePath: newPath };
      }
      if (tab.relativePath.startsWith(oldPath + '/')) {
        changed = true;
        return { ...tab, relativePath: newPath + tab.relativePath.slice(oldPath.length) };
      }
      return tab;
    });
    recentFilesStore.renamePath(vaultId, oldPath, newPath);
    if (!changed) return false;
    this.tabs = next;
    const active = this.activeFile;
    if (active) this.remember(active, true);
    return true;
  });

  activateTab = takingInEdits((id: string): void => {
    const tab = this.find(id);
    if (!tab) return;
    this.activeTabId = id;
    this.remember(tab, false);
  });

  activateTabAtIndex = takingInEdits((n: number): void => {
    const tab = this.tabs[n - 1];
    if (tab) this.activateTab(tab.id);
  });

  reorderTabs = takingInEdits((fromIndex: number, toIndex: number): void => {
    if (fromIndex < 0 || fromIndex >= this.tabs.length) return;
    const to = Math.min(Math.max(0, toIndex), this.tabs.length - 1);
    if (to === fromIndex) return;
    const next = [...this.tabs];
    const [moved] = next.splice(fromIndex, 1);
    next.splice(to, 0, moved);
    this.tabs = next;
  });

  recheckOpenFiles = takingInEdits(async (): Promise<void> => {
    if (this.rechecking) {
      this.recheckPending = true;
      return;
    }
    this.rechecking = true;
    try {
      do {
        this.recheckPending = false;
        await this.recheckPass();
      } while (this.recheckPending);
    } finally {
      this.rechecking = false;
    }
  });

  private async recheckPass(): Promise<void> {
    const notes = this.tabs.filter((tab) => tab.kind === 'markdown');
    for (const tab of notes) {
      try {
        await this.recheckTab(tab);
      } catch (error) {
        console.warn('[activeFile] re-check failed', error);
      }
    }
  }

  private async recheckTab(tab: Tab): Promise<void> {
    if (tab.status === 'conflict' || tab.status === 'deleted') return;
    if (tab.status === 'saving') {
      this.recheckAfterSave.add(tab.id);
      return;
    }
    if (tab.diskMtimeMs === null) return;
    const witness = await this.statMtime(tab.vaultId, tab.relativePath);
    if (witness === null) {
      this.patch(tab.id, { status: 'deleted' });
      return;
    }
    if (witness === tab.diskMtimeMs) return;
    let disk: string;
    try {
      disk = await fileRead(tab.vaultId, tab.relativePath);
    } catch {
      return;
    }
    // A local edit still pending in the view must count before the disk text replaces the note.
    flushPendingEdits();
    const live = this.find(tab.id);
    if (!live || live.kind !== 'markdown' || live.status === 'conflict' || live.status === 'deleted') return;
    if (live.status === 'saving' || this.saving.has(live.id)) {
      this.recheckAfterSave.add(live.id);
      return;
    }
    if (disk === live.baselineContent) {
      this.patch(live.id, { diskMtimeMs: witness });
    } else if (live.content !== live.baselineContent) {
      this.patch(live.id, { status: 'conflict' });
    } else {
      this.takeDiskText(live, disk, witness);
      toast.success(t('fileSync.reloaded'));
    }
  }

  applyExternalContent = takingInEdits((vaultId: string, relativePath: string, content: string): void => {
    const tab = this.findDocument(vaultId, relativePath);
    if (!tab || tab.kind !== 'markdown') return;
    if (tab.content !== tab.baselineContent && tab.content !== content) {
      this.patch(tab.id, { status: 'conflict' });
      return;
    }
    this.cancelPendingSave(tab.id);
    this.patch(tab.id, { content, baselineContent: content, status: 'saved', reloadCount: tab.reloadCount + 1 });
    const id = tab.id;
    void this.statMtime(vaultId, relativePath).then((witness) => {
      if (witness !== null) this.patch(id, { diskMtimeMs: witness });
    });
  });

  reloadFromDisk = takingInEdits(async (id: string): Promise<void> => {
    const tab = this.find(id);
    if (!tab || tab.kind !== 'markdown') return;
    let disk: string;
    try {
      disk = await fileRead(tab.vaultId, tab.relativePath);
    } catch {
      this.patch(id, { status: 'deleted' });
      return;
    }
    const witness = await this.statMtime(tab.vaultId, tab.relativePath);
    // Taken in (and then replaced) now, so that nothing is left for the view to report over the
    // disk text when it is rebuilt.
    flushPendingEdits();
    const live = this.find(id);
    if (live) this.takeDiskText(live, disk, witness);
  });

  /** The tab shows the disk text as saved, and its view is rebuilt; a pending save is dropped. */
  private takeDiskText(live: Tab, disk: string, witness: number | null): void {
    this.cancelPendingSave(live.id);
    this.patch(live.id, {
      content: disk,
      baselineContent: disk,
      diskMtimeMs: witness,
      status: 'saved',
      lastSavedAt: Date.now(),
      reloadCount: live.reloadCount + 1
    });
  }

  keepLocalVersion = takingInEdits(async (id: string): Promise<void> => {
    const tab = this.find(id);
    if (!tab || tab.kind !== 'markdown') return;
    const witness = await this.statMtime(tab.vaultId, tab.relativePath);
    if (!this.find(id)) return;
    // Again: an edit typed while the disk was asked belongs to the version being kept.
    flushPendingEdits();
    this.cancelPendingSave(id);
    this.patch(id, { diskMtimeMs: witness, status: 'modified' });
    await this.flushSave(id);
  });
}

export const activeFileStore = new TabsStore();

/** What the vaults store may do with the open documents, handed over so neither imports the other in a circle. */
export function documentsOf(store: TabsStore): OpenDocuments {
  return {
    activeVaultId: () => store.activeFile?.vaultId ?? null,
    saveVault: async (vaultId) => (await store.saveTabsWhere((tab) => tab.vaultId === vaultId))?.error,
    closeVault: (vaultId) => store.closeTabsWhere((tab) => tab.vaultId === vaultId, 'quiet'),
    closeAll: () => store.close()
  };
}

vaultsStore.useDocuments(documentsOf(activeFileStore));

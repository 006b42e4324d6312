// Most recently opened documents across all vaults, kept in the web view's local storage.
import type { LastOpenedFile } from '$lib/bridge/types';
import { migrateLsKey, readStored, storage, writeStored } from '$lib/utils/localStore';

export const CAP = 20;
export const RECENT_FILES_KEY = 'quivet.files.recent.v1';

migrateLsKey('vardeck.files.recent.v1', RECENT_FILES_KEY);

const keyOf = (entry: LastOpenedFile) => `${entry.vaultId}::${entry.relativePath}`;

function isEntry(value: unknown): value is LastOpenedFile {
  if (value === null || typeof value !== 'object') return false;
  const record = value as Record<string, unknown>;
  return typeof record.vaultId === 'string' && typeof record.relativePath === 'string';
}

export class RecentFilesStore {
  list = $state<LastOpenedFile[]>([]);

  hydrate = (): void => {
    this.list = [];
    if (!storage()) return;
    const raw = readStored(RECENT_FILES_KEY);
    if (raw === null) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      return;
    }
    if (!Array.isArray(parsed)) return;
    this.list = parsed
      .filter(isEntry)
      .slice(0, CAP)
      .map((entry) => ({ vaultId: entry.vaultId, relativePath: entry.relativePath }));
  };

  record = (entry: LastOpenedFile): void => {
    const key = keyOf(entry);
    const next = [
      { vaultId: entry.vaultId, relativePath: entry.relativePath },
      ...this.list.filter((item) => keyOf(item) !== key)
    ].slice(0, CAP);
    this.list = next;
    if (storage()) writeStored(RECENT_FILES_KEY, JSON.stringify(next));
  };

  /** Entries at a renamed or moved path, or inside a renamed folder, follow it. */
  renamePath = (vaultId: string, oldPath: string, newPath: string): void => {
    let changed = false;
    const moved = this.list.map((entry) => {
      if (entry.vaultId !== vaultId) return entry;
      if (entry.relativePath !== oldPath && !entry.relativePath.startsWith(oldPath + '/')) return entry;
      changed = true;
      return { vaultId, relativePath: newPath + entry.relativePath.slice(oldPath.length) };
    });
    if (!changed) return;
    const seen = new Set<string>();
    const next = moved.filter((entry) => {
      const key = keyOf(entry);
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    });
    this.list = next;
    if (storage()) writeStored(RECENT_FILES_KEY, JSON.stringify(next));
  };

  getRecent = (): LastOpenedFile[] => this.list.map((entry) => ({ ...entry }));
}

export const recentFilesStore = new RecentFilesStore();

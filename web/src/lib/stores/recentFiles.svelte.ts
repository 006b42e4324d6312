// Most recently opened documents across all vaults, kept in the web view's local storage.
import type { LastOpenedFile } from '$lib/bridge/types';
import { migrateLsKey } from '$lib/utils/localStore';
import { RecentList } from './recentList.svelte';

export const CAP = 20;
export const RECENT_FILES_KEY = 'quivet.files.recent.v1';

migrateLsKey('vardeck.files.recent.v1', RECENT_FILES_KEY);

function isEntry(value: unknown): value is LastOpenedFile {
  if (value === null || typeof value !== 'object') return false;
  const record = value as Record<string, unknown>;
  return typeof record.vaultId === 'string' && typeof record.relativePath === 'string';
}

const entryOf = (entry: LastOpenedFile): LastOpenedFile => ({ vaultId: entry.vaultId, relativePath: entry.relativePath });

export class RecentFilesStore extends RecentList<LastOpenedFile> {
  constructor() {
    super({
      key: RECENT_FILES_KEY,
      cap: CAP,
      identity: (entry) => `${entry.vaultId}::${entry.relativePath}`,
      // A stray entry is passed over on its own.
      read: (stored) => stored.filter(isEntry).map(entryOf),
      copy: entryOf
    });
  }

  get list(): LastOpenedFile[] {
    return this.items;
  }

  /** Entries at a renamed or moved path, or inside a renamed folder, follow it. */
  renamePath = (vaultId: string, oldPath: string, newPath: string): void => {
    let changed = false;
    const moved = this.items.map((entry) => {
      if (entry.vaultId !== vaultId) return entry;
      if (entry.relativePath !== oldPath && !entry.relativePath.startsWith(oldPath + '/')) return entry;
      changed = true;
      return { vaultId, relativePath: newPath + entry.relativePath.slice(oldPath.length) };
    });
    if (changed) this.store(moved);
  };

  getRecent = (): LastOpenedFile[] => this.items.map((entry) => ({ ...entry }));
}

export const recentFilesStore = new RecentFilesStore();

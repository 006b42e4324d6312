// The release-notes dialog's state: opened at most once per launch when the running
// version is newer than the last one whose notes were acknowledged.
import { shellApp } from '$lib/bridge/shell';
import { settingsStore } from '$lib/stores/settings.svelte';
import { CHANGELOG, collectEntries, isNewer, mergeByCategory, type ChangelogEntry } from './changelog';

export interface ChangelogModal {
  from: string;
  to: string;
  entries: ChangelogEntry[];
}

export interface ChangelogDeps {
  appVersion(): Promise<string>;
  lastSeen(): string | null;
  markSeen(version: string): void;
  history: ChangelogEntry[];
}

export class ChangelogStore {
  modal = $state<ChangelogModal | null>(null);

  constructor(private readonly deps: ChangelogDeps) {}

  checkOnLaunch = async (): Promise<void> => {
    const current = await this.deps.appVersion();
    const lastSeen = this.deps.lastSeen();
    if (lastSeen === null) return this.deps.markSeen(current);
    if (!isNewer(current, lastSeen)) {
      if (isNewer(lastSeen, current)) this.deps.markSeen(current);
      return;
    }
    const entries = collectEntries(this.deps.history, lastSeen, current);
    if (mergeByCategory(entries).length === 0) return this.deps.markSeen(current);
    this.modal = { from: lastSeen, to: current, entries };
  };

  dismiss = (): void => {
    const open = this.modal;
    if (!open) return;
    this.modal = null;
    this.deps.markSeen(open.to);
  };
}

export const changelogStore = new ChangelogStore({
  appVersion: () => shellApp.version(),
  lastSeen: () => settingsStore.current.meta.lastSeenChangelogVersion ?? null,
  markSeen: (version) => settingsStore.markChangelogSeen(version),
  history: CHANGELOG.entries
});

// The ten commands run most recently from the palette, newest first, kept in local storage.
import { migrateLsKey, readStored, storage, writeStored } from '$lib/utils/localStore';

export const RECENT_COMMANDS_KEY = 'quivet.commands.recent.v1';
export const RECENT_COMMANDS_CAP = 10;

migrateLsKey('vardeck.commands.recent.v1', RECENT_COMMANDS_KEY);

export class RecentCommandsStore {
  private ids = $state<string[]>([]);

  hydrate = (): void => {
    this.ids = [];
    const raw = readStored(RECENT_COMMANDS_KEY);
    if (raw === null) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      return;
    }
    // One stray value spoils the whole list: it was not written by us.
    if (!Array.isArray(parsed) || !parsed.every((id) => typeof id === 'string')) return;
    this.ids = parsed.slice(0, RECENT_COMMANDS_CAP);
  };

  record = (id: string): void => {
    this.ids = [id, ...this.ids.filter((other) => other !== id)].slice(0, RECENT_COMMANDS_CAP);
    writeStored(RECENT_COMMANDS_KEY, JSON.stringify(this.ids));
  };

  getRecent = (): string[] => [...this.ids];

  clear = (): void => {
    this.ids = [];
    try {
      storage()?.removeItem(RECENT_COMMANDS_KEY);
    } catch {
      // Nothing more to do: the list is empty for this run.
    }
  };
}

export const recentCommandsStore = new RecentCommandsStore();

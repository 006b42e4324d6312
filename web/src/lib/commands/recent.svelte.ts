// The ten commands run most recently from the palette, newest first, kept in local storage.
import { RecentList } from '$lib/stores/recentList.svelte';
import { migrateLsKey } from '$lib/utils/localStore';

export const RECENT_COMMANDS_KEY = 'quivet.commands.recent.v1';
export const RECENT_COMMANDS_CAP = 10;

migrateLsKey('vardeck.commands.recent.v1', RECENT_COMMANDS_KEY);

export class RecentCommandsStore extends RecentList<string> {
  constructor() {
    super({
      key: RECENT_COMMANDS_KEY,
      cap: RECENT_COMMANDS_CAP,
      identity: (id) => id,
      // One stray value spoils the whole list: it was not written by us.
      read: (stored) => (stored.every((id) => typeof id === 'string') ? (stored as string[]) : null)
    });
  }

  getRecent = (): string[] => [...this.items];
}

export const recentCommandsStore = new RecentCommandsStore();

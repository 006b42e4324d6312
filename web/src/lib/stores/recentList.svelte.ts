// A most-recent-first list kept in the web view's local storage, the one rule behind the recent
// files and the recent commands: recording an item puts it first, once, and the list keeps at
// most `cap` items; what was stored is read back at start-up, and a stored value that was not
// written by us is passed over.
import { readStored, storage, writeStored } from '$lib/utils/localStore';

export interface RecentListRules<T> {
  key: string;
  cap: number;
  /** What makes two items the same one. */
  identity: (item: T) => string;
  /** The items worth keeping of a stored array, or null to pass over the stored list as a whole. */
  read: (stored: unknown[]) => T[] | null;
  /** The list's own copy of a recorded item. */
  copy?: (item: T) => T;
}

export class RecentList<T> {
  protected items = $state<T[]>([]);

  constructor(private readonly rules: RecentListRules<T>) {}

  hydrate = (): void => {
    this.items = [];
    const raw = readStored(this.rules.key);
    if (raw === null) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      return;
    }
    if (!Array.isArray(parsed)) return;
    this.items = this.rules.read(parsed)?.slice(0, this.rules.cap) ?? [];
  };

  record = (recorded: T): void => {
    const item = this.rules.copy ? this.rules.copy(recorded) : recorded;
    const key = this.rules.identity(item);
    this.store([item, ...this.items.filter((other) => this.rules.identity(other) !== key)].slice(0, this.rules.cap));
  };

  clear = (): void => {
    this.items = [];
    try {
      storage()?.removeItem(this.rules.key);
    } catch {
      // Nothing more to do: the list is empty for this run.
    }
  };

  /** Replaces the list, dropping later repeats of an item, and stores it. */
  protected store(next: T[]): void {
    const seen = new Set<string>();
    this.items = next.filter((item) => {
      const key = this.rules.identity(item);
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    });
    writeStored(this.rules.key, JSON.stringify(this.items));
  }
}

// The interface's side of the folder watcher: which `disk-changed` events count (the newest watch
// of the active vault only), and what they cause (a re-check of open notes, a tree refresh).
import { watchStop, watchVault } from '$lib/bridge/api';
import { listen, type Unlisten } from '$lib/bridge/shell';
import type { DiskChanged } from '$lib/bridge/types';
import { activeFileStore } from './activeFile.svelte';
import { vaultsStore } from './vaults.svelte';

export interface DiskWatchDeps {
  recheck(): void;
  activeVaultId(): string | null;
  latestGeneration(): number;
  onAccepted?(payload: DiskChanged): void;
  openTabRelPaths(): Set<string>;
  onTreeChange(): void;
}

export interface DiskWatch {
  handleEvent(payload: DiskChanged): void;
  start(): void;
  stop(): void;
}

export const DISK_CHANGED_MARK = 'quivet:disk-changed';

export function makeDiskWatch(deps: DiskWatchDeps): DiskWatch {
  let registration: Promise<Unlisten> | null = null;

  const handleEvent = (payload: DiskChanged): void => {
    if (payload.generation < deps.latestGeneration()) return;
    if (payload.vaultId !== deps.activeVaultId()) return;
    deps.onAccepted?.(payload);
    // Only the newest batch is kept, so a long session does not pile marks up; end-to-end tests
    // wait on it to know the page has taken a change in.
    performance.clearMarks(DISK_CHANGED_MARK);
    performance.mark(DISK_CHANGED_MARK, { detail: { paths: payload.changes.map((change) => change.relativePath) } });
    const open = deps.openTabRelPaths();
    if (payload.changes.some((change) => open.has(change.relativePath))) deps.recheck();
    if (payload.changes.some((change) => change.kind === 'created' || change.kind === 'removed')) deps.onTreeChange();
  };

  return {
    handleEvent,
    start() {
      if (registration) return;
      registration = listen('disk-changed', handleEvent);
      registration.catch((error) => console.warn('[diskWatch] cannot listen to disk changes', error));
    },
    stop() {
      const pending = registration;
      registration = null;
      pending?.then(
        (unlisten) => unlisten(),
        () => {}
      );
    }
  };
}

export const TREE_REFRESH_DELAY_MS = 300;

/** Merges bursts of tree refresh requests into one, 300 ms after the last. */
export class TreeWatch {
  revision = $state(0);
  private timer: ReturnType<typeof setTimeout> | null = null;

  bump = (): void => {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.revision += 1;
    }, TREE_REFRESH_DELAY_MS);
  };
}

export const treeWatch = new TreeWatch();

let seenGeneration = -1;

export const diskWatch = {
  ...makeDiskWatch({
    recheck: () => void activeFileStore.recheckOpenFiles(),
    activeVaultId: () => vaultsStore.activeVaultId,
    latestGeneration: () => seenGeneration,
    onAccepted: (payload) => {
      seenGeneration = payload.generation;
    },
    openTabRelPaths: () => {
      const active = vaultsStore.activeVaultId;
      return new Set(
        activeFileStore.tabs
          .filter((tab) => tab.kind === 'markdown' && tab.vaultId === active)
          .map((tab) => tab.relativePath)
      );
    },
    onTreeChange: () => treeWatch.bump()
  }),
  setGeneration(generation: number): void {
    seenGeneration = generation;
  }
};

/**
 * Keeps the native watch on the active vault. Calls run one after the other, each passing the
 * generation the previous one answered: sent together, a later call would carry a stale
 * generation, be refused, and leave the previous vault watched.
 */
export class WatchControl {
  private lastWatchGen = 0;
  private chain: Promise<void> = Promise.resolve();

  constructor(private onGeneration: (generation: number) => void = (g) => diskWatch.setGeneration(g)) {}

  retarget(vaultId: string | null, enabled: boolean): Promise<void> {
    return this.enqueue(async () => {
      if (!enabled || !vaultId) {
        await watchStop().catch(() => {});
        return;
      }
      try {
        const generation = await watchVault(vaultId, this.lastWatchGen);
        this.lastWatchGen = generation;
        this.onGeneration(generation);
        // From here on, changes made outside reach the page; the end-to-end tests wait for it.
        performance.mark('quivet:watching', { detail: { vaultId } });
      } catch {
        // Watching is best effort; the page works without outside-change events.
      }
    });
  }

  stop(): Promise<void> {
    return this.enqueue(() => watchStop().then(() => {}, () => {}));
  }

  private enqueue(step: () => Promise<void>): Promise<void> {
    this.chain = this.chain.then(step, step);
    return this.chain;
  }
}

// Keeps the native folder watcher on the active vault. The generation the native side hands
// back lets the disk-watch store drop events of an earlier target.
import { watchStop, watchVault } from '$lib/bridge/api';

export class VaultWatch {
  private lastGeneration = 0;

  constructor(private onGeneration: (generation: number) => void = () => {}) {}

  async retarget(vaultId: string | null, enabled: boolean): Promise<void> {
    if (!enabled || !vaultId) {
      await watchStop().catch(() => {});
      return;
    }
    try {
      const generation = await watchVault(vaultId, this.lastGeneration);
      this.lastGeneration = generation;
      this.onGeneration(generation);
    } catch {
      // Watching is best effort; the page still works without outside-change events.
    }
  }

  stop(): Promise<void> {
    return watchStop().then(
      () => {},
      () => {}
    );
  }
}

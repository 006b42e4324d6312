// The active vault's Markdown notes as one flat list in tree order, for the command palette's
// file and link modes. A failed scan simply lists nothing; the sidebar reports scan failures.
import { vaultScan } from '$lib/bridge/api';
import type { FileEntry } from '$lib/bridge/types';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { vaultScanHeld } from '$lib/stores/vaultWork';

export interface FilePaletteEntry {
  vaultId: string;
  relativePath: string;
  name: string;
}

export function paletteFiles(vaultId: string | null, tree: FileEntry | null): FilePaletteEntry[] {
  if (!vaultId || !tree) return [];
  const out: FilePaletteEntry[] = [];
  const walk = (entry: FileEntry) => {
    for (const child of entry.children ?? []) {
      if (child.isDirectory) {
        walk(child);
        continue;
      }
      const dot = child.name.lastIndexOf('.');
      const extension = dot === -1 ? '' : child.name.slice(dot + 1).toLowerCase();
      if (extension === 'md' || extension === 'markdown') {
        out.push({ vaultId, relativePath: child.relativePath, name: child.name });
      }
    }
  };
  walk(tree);
  return out;
}

export class VaultTreeStore {
  private tree = $state.raw<FileEntry | null>(null);
  private vaultId = $state<string | null>(null);

  files = $derived(this.vaultId === vaultsStore.activeVaultId ? paletteFiles(this.vaultId, this.tree) : []);

  refresh = async (): Promise<void> => {
    const vaultId = vaultsStore.activeVaultId;
    if (!vaultId) {
      this.tree = null;
      this.vaultId = null;
      return;
    }
    try {
      const held = vaultScanHeld();
      if (held) {
        await held;
        if (vaultsStore.activeVaultId !== vaultId) return;
      }
      const tree = await vaultScan(vaultId, true);
      if (vaultsStore.activeVaultId !== vaultId) return;
      this.tree = tree;
      this.vaultId = vaultId;
    } catch {
      this.tree = null;
      this.vaultId = vaultId;
    }
  };
}

export const vaultTreeStore = new VaultTreeStore();

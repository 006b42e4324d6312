// The images written since the interface started, and the deletion of those the user removed
// again (an undone paste, a deleted block): a removed image is deleted five seconds later unless
// its destination comes back first. Only files written in this session for that note are ever
// deleted, and never one that another note mentions.
import { assetDelete, searchInVault } from '$lib/bridge/api';
import { treeWatch } from '$lib/stores/diskWatch.svelte';
import { evictAsset } from './assetCache';
import { normalizeVaultPath } from './assets';

export const DELETE_DELAY_MS = 5000;

export interface TrackedImageAsset {
  vaultId: string;
  /** The note the image was inserted into. */
  docRel: string;
  /** The written file, vault-relative. */
  vaultRel: string;
  /** The destination as written into the note. */
  href: string;
}

export interface AssetServices {
  deleteFile(vaultId: string, vaultRel: string): Promise<unknown>;
  /** The notes whose text holds `word` literally, case ignored. */
  notesMentioning(vaultId: string, word: string): Promise<string[]>;
  evict(vaultId: string, vaultRel: string): void;
  refreshTree(): void;
}

const nativeServices: AssetServices = {
  deleteFile: (vaultId, vaultRel) => assetDelete(vaultId, vaultRel),
  notesMentioning: async (vaultId, word) => {
    const matches = await searchInVault(vaultId, word, { caseSensitive: false, wholeWord: false, regex: false });
    return matches.map((match) => match.relativePath);
  },
  evict: evictAsset,
  refreshTree: () => treeWatch.bump()
};

function fileKey(vaultId: string, vaultRel: string): string {
  return `${vaultId}::${normalizeVaultPath(vaultRel) ?? vaultRel}`;
}

/** The spellings under which a note may hold a file name: as is, and percent-encoded. */
function searchWords(fileName: string): string[] {
  const encoded = encodeURI(fileName);
  return encoded === fileName ? [fileName] : [fileName, encoded];
}

export class SessionImageAssets {
  private assets: TrackedImageAsset[] = [];
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  /** Deletions past their timer, waiting on the reference check; true once the image came back. */
  private checking = new Map<string, boolean>();

  constructor(private services: AssetServices = nativeServices) {}

  track(asset: TrackedImageAsset): void {
    const key = fileKey(asset.vaultId, asset.vaultRel);
    this.cancel(key);
    this.assets = this.assets.filter((known) => fileKey(known.vaultId, known.vaultRel) !== key);
    this.assets.push({ ...asset });
  }

  /** Whether any image written in this session belongs to that note; reconciling others is moot. */
  hasAssetsFor(vaultId: string, docRel: string): boolean {
    return this.assets.some((asset) => asset.vaultId === vaultId && asset.docRel === docRel);
  }

  /** Schedules the deletion of that note's tracked images missing from `hrefs`, and cancels it for the rest. */
  reconcile(vaultId: string, docRel: string, hrefs: ReadonlySet<string>): void {
    for (const asset of this.assets) {
      if (asset.vaultId !== vaultId || asset.docRel !== docRel) continue;
      const key = fileKey(asset.vaultId, asset.vaultRel);
      if (hrefs.has(asset.href)) this.cancel(key);
      else if (!this.timers.has(key) && !this.checking.has(key)) this.timers.set(key, setTimeout(() => void this.expire(key), DELETE_DELAY_MS));
    }
  }

  isPending(vaultId: string, vaultRel: string): boolean {
    return this.timers.has(fileKey(vaultId, vaultRel));
  }

  tracked(): readonly TrackedImageAsset[] {
    return this.assets;
  }

  private cancel(key: string): void {
    if (this.checking.has(key)) this.checking.set(key, true);
    const timer = this.timers.get(key);
    if (timer === undefined) return;
    clearTimeout(timer);
    this.timers.delete(key);
  }

  private async expire(key: string): Promise<void> {
    this.timers.delete(key);
    const asset = this.assets.find((known) => fileKey(known.vaultId, known.vaultRel) === key);
    if (!asset) return;
    // The image stays tracked during the check, so that a redo or a new copy of the same file
    // arriving meanwhile still saves it.
    this.checking.set(key, false);
    let mentioned = true;
    try {
      mentioned = await this.mentionedElsewhere(asset);
    } catch (failure) {
      // The file stays; a leftover image costs less than a lost one.
      console.warn('[Editor] removed image kept: the reference check failed', asset.vaultRel, failure);
    }
    const rescued = this.checking.get(key) === true;
    this.checking.delete(key);
    if (rescued) return;
    this.assets = this.assets.filter((known) => known !== asset);
    this.services.evict(asset.vaultId, asset.vaultRel);
    if (mentioned) return;
    try {
      await this.services.deleteFile(asset.vaultId, asset.vaultRel);
      this.services.refreshTree();
    } catch {
      // A file that cannot be deleted is left where it is; nobody asked for its deletion.
    }
  }

  /**
   * Whether a note other than the one the image was inserted into mentions its file name; a
   * link copied into another note must keep working. A failed search counts as a mention.
   */
  private async mentionedElsewhere(asset: TrackedImageAsset): Promise<boolean> {
    const fileName = asset.vaultRel.slice(asset.vaultRel.lastIndexOf('/') + 1);
    if (fileName === '') return true;
    for (const word of searchWords(fileName)) {
      const notes = await this.services.notesMentioning(asset.vaultId, word);
      if (notes.some((note) => note !== asset.docRel)) return true;
    }
    return false;
  }
}

export const sessionImageAssets = new SessionImageAssets();

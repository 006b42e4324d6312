// Copies a pasted, dropped or picked picture into the vault's assets folder for the active note
// and answers the destination to write into the note.
import { assetWrite } from '$lib/bridge/api';
import { t } from '$lib/i18n';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { treeWatch } from '$lib/stores/diskWatch.svelte';
import { settingsStore } from '$lib/stores/settings.svelte';
import { toast } from '$lib/stores/toast.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { evictAsset } from './assetCache';
import { assetHref, assetPlacement, bytesToBase64, ensureImageFileName, isImageFile } from './assets';
import { sessionImageAssets } from './sessionAssets';

async function fileBytes(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === 'function') return new Uint8Array(await file.arrayBuffer());
  return new Uint8Array(await new Response(file).arrayBuffer());
}

/**
 * Writes the picture next to the active note and returns its destination, or null when there is
 * no note or its vault is read-only (already reported). The native side's refusals reject.
 */
export async function writeImageAsset(file: File): Promise<string | null> {
  const note = activeFileStore.activeFile;
  if (!note) return null;
  if (vaultsStore.isVaultReadonly(note.vaultId)) {
    toast.error(t('image.readOnly'));
    return null;
  }
  const data = bytesToBase64(await fileBytes(file));
  const fileName = ensureImageFileName(file.name ?? '', file.type ?? '');
  const placement = assetPlacement(settingsStore.current.files, note.relativePath);
  const written = await assetWrite(note.vaultId, placement.docRelativePath, placement.assetsDir, fileName, data);
  const href = assetHref(note.relativePath, written);
  // A file written under the name of a deleted one must not show the old picture.
  evictAsset(note.vaultId, written);
  sessionImageAssets.track({ vaultId: note.vaultId, docRel: note.relativePath, vaultRel: written, href });
  treeWatch.bump();
  return href;
}

/**
 * Writes the pictures one after the other, so that name suffixes and the inserted order follow
 * the given order; files that are not pictures, or whose write fails, are left out.
 */
export async function writeImageAssets(files: readonly File[]): Promise<string[]> {
  const hrefs: string[] = [];
  for (const file of files) {
    if (!isImageFile(file)) continue;
    try {
      const href = await writeImageAsset(file);
      if (href !== null) hrefs.push(href);
    } catch (failure) {
      console.error('[Editor] image write failed', failure);
    }
  }
  return hrefs;
}

/** Asks for one picture with the system's file picker; null when the picker is cancelled. */
export function pickImageFile(): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = 'image/*';
    input.tabIndex = -1;
    input.setAttribute('aria-hidden', 'true');
    Object.assign(input.style, { position: 'fixed', left: '-10000px', top: '0', opacity: '0' });
    let settled = false;
    const finish = (file: File | null) => {
      if (settled) return;
      settled = true;
      input.remove();
      resolve(file);
    };
    input.addEventListener('change', () => finish(input.files?.[0] ?? null), { once: true });
    input.addEventListener('cancel', () => finish(null), { once: true });
    document.body.appendChild(input);
    input.click();
  });
}

// The two hand-offs every viewer offers; neither changes the file.
import { fileOpenExternal, fileRevealInFinder } from '$lib/bridge/api';
import { t } from '$lib/i18n';
import { platform } from '$lib/stores/platform.svelte';
import { toast } from '$lib/stores/toast.svelte';
import { failureDetail } from '$lib/i18n/failures';
import { getExtension } from '$lib/utils/fileType';

export async function revealFile(vaultId: string, relativePath: string): Promise<void> {
  try {
    await fileRevealInFinder(vaultId, relativePath);
  } catch (failure) {
    toast.error(t(platform.revealErrorKey()), { details: failureDetail(failure) });
  }
}

export async function openDefault(vaultId: string, relativePath: string): Promise<void> {
  try {
    await fileOpenExternal(vaultId, relativePath);
  } catch (failure) {
    toast.error(t('viewer.openError'), { details: failureDetail(failure) });
  }
}

/** The decoded size of a Base64 text, as whole bytes. */
export function base64Size(base64: string): number {
  return Math.floor((base64.length * 3) / 4);
}

/** The upper-cased extension, or the fallback when the name has none. */
export function formatLabel(path: string, fallback: string): string {
  const extension = getExtension(path);
  return extension === '' ? fallback : extension.toUpperCase();
}

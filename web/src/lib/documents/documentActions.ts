// The actions the page binds to the document bars and the status bar.
import type { Vault } from '$lib/bridge/types';
import { t } from '$lib/i18n';
import { toast } from '$lib/stores/toast.svelte';
import { writeClipboard } from '$lib/utils/clipboard';
import { failureDetail } from '$lib/i18n/failures';
import { defaultExportFilename, runExportWithToast } from '$lib/documents/export';
import { joinPath } from '$lib/utils/path';

export async function copyDocument(content: string): Promise<void> {
  try {
    await writeClipboard(content);
    toast.success(t('page.toast.documentCopied'));
  } catch (failure) {
    console.warn('[page] copy document failed', failure);
    toast.error(t('common.copyFailed'), { details: failureDetail(failure) });
  }
}

export async function copyFilePath(vault: Vault | null, relativePath: string | null): Promise<void> {
  if (!vault || !relativePath) return;
  const path = joinPath(vault.path, relativePath);
  try {
    await writeClipboard(path);
    toast.success(t('common.pathCopied'), { details: path });
  } catch (failure) {
    console.warn('[page] copy path failed', failure);
    toast.error(t('common.copyFailed'), { details: failureDetail(failure) });
  }
}

export function exportDocument(content: string, relativePath: string | null): Promise<void> {
  if (relativePath === null) return Promise.resolve();
  return runExportWithToast(content, defaultExportFilename(relativePath));
}

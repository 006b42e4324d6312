// Opens web addresses in the default browser; every other kind of address is ignored.
import { urlOpen } from '$lib/bridge/api';
import { t } from '$lib/i18n';
import { toast } from '$lib/stores/toast.svelte';
import { captureException } from '$lib/utils/crashReport';
import { errorText } from '$lib/bridge/errorText';
import { failureDetail } from '$lib/i18n/failures';

export async function openExternalUrl(url: string): Promise<void> {
  const trimmed = url.trim();
  const lower = trimmed.toLowerCase();
  if (!lower.startsWith('http://') && !lower.startsWith('https://')) return;
  try {
    await urlOpen(trimmed);
  } catch (failure) {
    toast.error(t('common.openLinkError'), { details: failureDetail(failure) });
    captureException(failure instanceof Error ? failure : new Error(errorText(failure)));
  }
}

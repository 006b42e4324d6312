// The Advanced page's actions on the settings file: each answers the status line to show, or
// null when there is nothing to say (a cancelled dialog, a folder that opened).
import { settingsConfigFolderReveal, settingsExport, settingsImport } from '$lib/bridge/api';
import { shellDialog } from '$lib/bridge/shell';
import type { UserSettings } from '$lib/bridge/types';
import { t, type MessageKey } from '$lib/i18n';
import { settingsStore } from '$lib/stores/settings.svelte';
import { failureDetail } from '$lib/i18n/failures';

export interface AdvancedStatus {
  kind: 'success' | 'error';
  message: string;
}

/** How long a success stays on the page; an error stays until replaced. */
export const SUCCESS_STATUS_MS = 4000;

const APP = { app: 'Quivet' };
const JSON_FILTER = [{ name: 'JSON', extensions: ['json'] }];

const failure = (messageKey: MessageKey, error: unknown): AdvancedStatus => ({
  kind: 'error',
  message: t('common.errorWithDetail', { message: t(messageKey), error: failureDetail(error) })
});

export async function revealConfigFolder(): Promise<AdvancedStatus | null> {
  try {
    await settingsConfigFolderReveal();
    return null;
  } catch (error) {
    return failure('settings.advanced.openFolderError', error);
  }
}

/** Writes the settings held in memory, which may be newer than settings.json. */
export async function exportSettings(): Promise<AdvancedStatus | null> {
  let target: string | null;
  try {
    target = await shellDialog.save({
      title: t('settings.advanced.exportDialogTitle', APP),
      defaultPath: 'quivet-settings.json',
      filters: JSON_FILTER
    });
  } catch (error) {
    return failure('settings.advanced.exportError', error);
  }
  if (typeof target !== 'string' || target === '') return null;
  try {
    await settingsExport(target, JSON.parse(JSON.stringify(settingsStore.current)) as UserSettings);
    return { kind: 'success', message: t('settings.advanced.exportSuccess') };
  } catch (error) {
    return failure('settings.advanced.exportError', error);
  }
}

/**
 * Replaces the settings with a file's. The file may come from an older version, so it goes
 * through the same migration as settings.json at start before it is applied.
 */
export async function importSettings(): Promise<AdvancedStatus | null> {
  let source: string | string[] | null;
  try {
    source = await shellDialog.open({
      title: t('settings.advanced.importDialogTitle', APP),
      multiple: false,
      filters: JSON_FILTER
    });
  } catch (error) {
    return failure('settings.advanced.importError', error);
  }
  if (typeof source !== 'string' || source === '') return null;
  try {
    const imported = await settingsImport(source);
    settingsStore.set(settingsStore.mergeWithDefaults(imported));
    return { kind: 'success', message: t('settings.advanced.importSuccess') };
  } catch (error) {
    return failure('settings.advanced.importError', error);
  }
}

// Tells the user which theme files were not loaded and why, once per file and reason: a file
// still refused at the next start is not announced again; once it loads, a later refusal is.
import { t } from '$lib/i18n';
import { toast } from '$lib/stores/toast.svelte';

/** The native side's reason for a file it did not read, and its size limit. */
export const TOO_LARGE = 'too-large';
export const MAX_THEME_FILE_TEXT = '256 KiB';

export const TOLD_KEY = 'quivet.theme.refused.v1';

interface Refusal {
  id: string;
  errors: string[];
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function told(): string[] {
  try {
    const value = JSON.parse(storage()?.getItem(TOLD_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
  } catch {
    return [];
  }
}

export function refusalReason(errors: string[]): string {
  if (errors.length === 1 && errors[0] === 'too large') return t('themes.refused.tooLarge', { size: MAX_THEME_FILE_TEXT });
  if (errors.length === 1 && errors[0] === 'invalid JSON') return t('themes.refused.invalidJson');
  return errors.join('; ');
}

export function tellRefusedThemes(rejected: Refusal[]): void {
  const before = new Set(told());
  const now = rejected.map((entry) => `${entry.id}.json\u0000${entry.errors.join('\u0000')}`);
  for (const [index, entry] of rejected.entries()) {
    if (before.has(now[index])) continue;
    toast.warning(t('themes.refused.message', { file: `${entry.id}.json`, reason: refusalReason(entry.errors) }), {
      duration: 10000
    });
  }
  // Only the files refused now are kept: a file fixed and broken again is announced again.
  try {
    storage()?.setItem(TOLD_KEY, JSON.stringify(now));
  } catch {
    // Without storage the notice may come again at the next start; nothing else is lost.
  }
}

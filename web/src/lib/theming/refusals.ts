// Tells the user which theme files were not loaded and why, once per file and reason: a file
// still refused at the next start is not announced again; once it loads, a later refusal is.
import { t } from '$lib/i18n';
import { toast } from '$lib/stores/toast.svelte';
import { describeThemeProblems } from './problems';

/** The native side's reason for a file it did not read. */
export const TOO_LARGE = 'too-large';

export const TOLD_KEY = 'quivet.theme.refused.v1';

/** Names shown in the notice itself; the rest are counted, and every file is in its details. */
const NAMES_SHOWN = 3;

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

/** Why a file was refused, in the user's language. */
export const refusalReason = (errors: string[]): string => describeThemeProblems(errors);

/** The notice's own text: how many files, and the first few names. */
export function refusalSummary(files: string[]): string {
  const shown = files.slice(0, NAMES_SHOWN).join(', ');
  const rest = files.length - NAMES_SHOWN;
  const names = rest > 0 ? `${shown} ${t('themes.refused.more', { count: rest })}` : shown;
  return t('themes.refused.summary', { count: files.length, files: names });
}

/**
 * One notice for every file newly refused (many broken files must not bury the window under
 * notices): the count and the names, each file's reasons in its details.
 */
export function tellRefusedThemes(rejected: Refusal[]): void {
  const before = new Set(told());
  const now = rejected.map((entry) => `${entry.id}.json\u0000${entry.errors.join('\u0000')}`);
  const fresh = rejected.filter((_, index) => !before.has(now[index]));
  if (fresh.length > 0) {
    const files = fresh.map((entry) => `${entry.id}.json`);
    const details = fresh.map((entry, index) => `${files[index]} — ${refusalReason(entry.errors)}`).join('\n');
    toast.warning(refusalSummary(files), { details, collapsedDetails: true, duration: 0 });
  }
  // Only the files refused now are kept: a file fixed and broken again is announced again.
  try {
    storage()?.setItem(TOLD_KEY, JSON.stringify(now));
  } catch {
    // Without storage the notice may come again at the next start; nothing else is lost.
  }
}

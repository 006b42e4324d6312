// The interface language: chosen at start from the stored choice, else the web view's language,
// else French; changed only by the language switch. It lives in local storage, never in the
// user settings.
import { migrateLsKey, readStored, writeStored } from '$lib/utils/localStore';

export type Locale = 'fr' | 'en';
export const SUPPORTED_LOCALES: readonly Locale[] = ['fr', 'en'];
export const DEFAULT_LOCALE: Locale = 'fr';

const STORAGE_KEY = 'quivet.ui.locale.v1';

migrateLsKey('vardeck.ui.locale.v1', STORAGE_KEY);

export function narrowLocale(raw: string | null | undefined): Locale | undefined {
  if (!raw) return undefined;
  const base = raw.toLowerCase().split('-')[0];
  return base === 'fr' || base === 'en' ? base : undefined;
}

function systemLanguage(): string | undefined {
  try {
    return typeof navigator === 'undefined' ? undefined : navigator.language;
  } catch {
    return undefined;
  }
}

function mirrorToDocument(locale: Locale): void {
  if (typeof document !== 'undefined') document.documentElement.setAttribute('lang', locale);
}

export class I18nStore {
  locale = $state<Locale>(DEFAULT_LOCALE);

  /** Picks the language at start; never stores what it detected. */
  init(): void {
    const chosen =
      narrowLocale(readStored(STORAGE_KEY)) ?? narrowLocale(systemLanguage()) ?? DEFAULT_LOCALE;
    this.locale = chosen;
    mirrorToDocument(chosen);
  }

  setLocale(next: Locale): void {
    this.locale = next;
    writeStored(STORAGE_KEY, next);
    mirrorToDocument(next);
  }
}

export const i18n = new I18nStore();

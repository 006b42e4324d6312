// The interface language: chosen at start from the stored choice, else the web view's language,
// else French; changed only by the language switch. It lives in local storage, never in the
// user settings.
import { migrateLsKey, readStored, writeStored } from '$lib/utils/localStore';
import { catalogue, loadCatalogue } from './catalogues';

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

  /** Picks the language at start and loads its texts, which the first render waits for. */
  start(): Promise<void> {
    this.init();
    return loadCatalogue(this.locale);
  }

  private asked: Locale | null = null;

  /**
   * Switches to `next`: at once when its texts are loaded, else once they are (unless another
   * language was asked for meanwhile). A load that fails leaves the language as it was.
   */
  setLocale(next: Locale): Promise<void> {
    this.asked = next;
    if (catalogue(next)) {
      this.show(next);
      return Promise.resolve();
    }
    return loadCatalogue(next).then(() => {
      if (this.asked === next) this.show(next);
    });
  }

  private show(next: Locale): void {
    this.locale = next;
    writeStored(STORAGE_KEY, next);
    mirrorToDocument(next);
  }
}

export const i18n = new I18nStore();

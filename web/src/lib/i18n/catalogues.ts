// Each language's texts are a module of their own, and only the language shown is loaded: the two
// catalogues together were a fifth of the code the interface evaluated before its first screen,
// and the other language's texts are only needed if the user switches to it.
import type { Locale } from './locale.svelte';
import type { MessageValue } from './messages/fr';

export type Catalogue = Readonly<Record<string, MessageValue>>;

const loaders: Record<Locale, () => Promise<Catalogue>> = {
  fr: () => import('./messages/fr').then((module) => module.fr),
  en: () => import('./messages/en').then((module) => module.en)
};

const loaded: Partial<Record<Locale, Catalogue>> = {};
const pending = new Map<Locale, Promise<void>>();

/** The texts of `locale`, once loaded. */
export function catalogue(locale: Locale): Catalogue | undefined {
  return loaded[locale];
}

/** Loads the texts of `locale` once; a load that failed is tried again on the next call. */
export function loadCatalogue(locale: Locale): Promise<void> {
  if (loaded[locale]) return Promise.resolve();
  let loading = pending.get(locale);
  if (!loading) {
    loading = loaders[locale]().then(
      (texts) => {
        loaded[locale] = texts;
        pending.delete(locale);
      },
      (failure: unknown) => {
        pending.delete(locale);
        throw failure;
      }
    );
    pending.set(locale, loading);
  }
  return loading;
}

// Message lookup: placeholders {name}, plural entries chosen by the parameter count.
import { captureMessage } from '$lib/utils/crashReport';
import { i18n, type Locale } from './locale.svelte';
import { catalogue } from './catalogues';
import type { fr, Plural } from './messages/fr';

export type MessageKey = keyof typeof fr;
export type Params = Record<string, string | number>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/**
 * Whether `count` takes the singular: the two languages' cardinal rules, written out (English for
 * exactly one, French for zero up to two) rather than asked of the web view, which loads its locale
 * data for them on first use, a few milliseconds of the first screen that shows a count.
 */
function isOne(locale: Locale, count: number): boolean {
  const size = Math.abs(count);
  return locale === 'fr' ? size < 2 : size === 1;
}

export function selectPlural(value: Plural, locale: Locale, count: number): string {
  return isOne(locale, count) ? value.one : value.other;
}

export function interpolate(template: string, params: Params = {}): string {
  return template.replace(PLACEHOLDER, (whole, name: string) => {
    if (Object.prototype.hasOwnProperty.call(params, name)) return String(params[name]);
    const warning = `i18n: missing param "${name}" in "${template}"`;
    console.warn(warning);
    captureMessage(warning, 'warning');
    return whole;
  });
}

/** The text of `key` in the current language (observed while rendering). */
export function t(key: MessageKey, params?: Params): string {
  const locale = i18n.locale;
  const entry = catalogue(locale)?.[key];
  if (entry === undefined) return untranslated(key, locale);
  if (typeof entry === 'string') return interpolate(entry, params);
  const count = typeof params?.count === 'number' ? params.count : 0;
  return interpolate(selectPlural(entry, locale, count), params);
}

// The language shown is loaded before the first render and a switch waits for the new one, so
// this is a fault: the key is shown, once reported, rather than nothing.
const reported = new Set<string>();
function untranslated(key: string, locale: Locale): string {
  if (!reported.has(key)) {
    reported.add(key);
    const warning = `i18n: no text for "${key}" in ${locale}`;
    console.error(warning);
    captureMessage(warning, 'error');
  }
  return key;
}

/** Whether the catalogues hold a key computed at run time (both hold the same keys). */
export function hasMessage(key: string): key is MessageKey {
  const texts = catalogue(i18n.locale);
  return texts !== undefined && Object.prototype.hasOwnProperty.call(texts, key);
}

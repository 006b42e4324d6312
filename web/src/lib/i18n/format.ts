// Numbers and dates in the conventions of the current language. Formatters are costly to build
// and the options of every call site are fixed, so they are cached per tag and options.
import { i18n } from './locale.svelte';

const numberFormats = new Map<string, Intl.NumberFormat>();
const dateFormats = new Map<string, Intl.DateTimeFormat>();

function tag(): string {
  return i18n.locale === 'en' ? 'en-US' : 'fr-FR';
}

export function n(value: number, options?: Intl.NumberFormatOptions): string {
  const locale = tag();
  const key = locale + JSON.stringify(options ?? {});
  let format = numberFormats.get(key);
  if (!format) numberFormats.set(key, (format = new Intl.NumberFormat(locale, options)));
  return format.format(value);
}

export function d(value: Date | number, options?: Intl.DateTimeFormatOptions): string {
  const locale = tag();
  const key = locale + JSON.stringify(options ?? {});
  let format = dateFormats.get(key);
  if (!format) dateFormats.set(key, (format = new Intl.DateTimeFormat(locale, options)));
  return format.format(value);
}

/**
 * Builds the current language's plain number format ahead of need. The web view sets it up from its
 * locale data on first use, and the first note paid for it in its open: its status bar's word
 * count is the page's first formatted number.
 */
export function prepareFormats(): void {
  n(0);
}

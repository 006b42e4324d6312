// Message lookup: placeholders {name}, plural entries chosen by the parameter count.
import { captureMessage } from '$lib/utils/crashReport';
import { i18n, type Locale } from './locale.svelte';
import { en } from './messages/en';
import { fr, type MessageValue, type Plural } from './messages/fr';

export type MessageKey = keyof typeof fr;
export type Params = Record<string, string | number>;

const catalogues: Record<Locale, Record<string, MessageValue>> = { fr, en };
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

const pluralRules = new Map<Locale, Intl.PluralRules>();

export function selectPlural(value: Plural, locale: Locale, count: number): string {
  let rules = pluralRules.get(locale);
  if (!rules) {
    rules = new Intl.PluralRules(locale);
    pluralRules.set(locale, rules);
  }
  return rules.select(count) === 'one' ? value.one : value.other;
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
  const entry = catalogues[locale][key] ?? fr[key];
  if (typeof entry === 'string') return interpolate(entry, params);
  const count = typeof params?.count === 'number' ? params.count : 0;
  return interpolate(selectPlural(entry, locale, count), params);
}

/** Whether the French catalogue holds a key computed at run time. */
export function hasMessage(key: string): key is MessageKey {
  return Object.prototype.hasOwnProperty.call(fr, key);
}

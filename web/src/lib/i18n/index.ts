export { i18n, narrowLocale, SUPPORTED_LOCALES, DEFAULT_LOCALE, type Locale } from './locale.svelte';
export { t, interpolate, selectPlural, hasMessage, type MessageKey, type Params } from './lookup';
export { n, d, prepareFormats } from './format';
export { loadCatalogue } from './catalogues';
export type { MessageValue } from './messages/fr';

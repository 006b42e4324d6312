import { browser } from '$app/environment';
import { i18n } from '$lib/i18n';

// Every page is prerendered as a static shell and rendered entirely in the web view, so the
// first frame already follows the stored language and theme.
export const prerender = true;
export const ssr = false;
export const trailingSlash = 'never';

// The language's texts load while the rest of the interface is evaluated; the first render waits
// for them, so the first frame is already in that language.
const language = browser ? i18n.start() : Promise.resolve();

export async function load(): Promise<void> {
  await language;
}

// Every page is prerendered as a static shell and rendered entirely in the web view, so the
// first frame already follows the stored language and theme.
export const prerender = true;
export const ssr = false;
export const trailingSlash = 'never';

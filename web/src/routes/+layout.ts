// Every page is prerendered to static HTML; the interface has no server.
export const prerender = true;
export const ssr = true;

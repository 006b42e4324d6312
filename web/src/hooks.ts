import type { Reroute } from '@sveltejs/kit';

// The window opens the page by its file name (index.html), and the development pages may be
// reached as _visual.html; the router knows them by their route paths.
export const reroute: Reroute = ({ url }) => {
  const path = url.pathname;
  if (path === '/index.html') return '/';
  if (path.endsWith('.html')) return path.slice(0, -'.html'.length);
};

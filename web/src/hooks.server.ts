import type { Handle } from '@sveltejs/kit';
import { renderBlockingBoot } from '$lib/page/renderBlockingBoot';

// The interface's text font (its latin file): fetched while the page starts, so that the first
// frame lays its text out in it rather than in a fallback that a second frame replaces.
const FIRST_SCREEN_FONT = /\/geist-latin-wght-normal\.[^/]*\.woff2$/;

// Pages are prerendered once at build time; each is rewritten so that the web view draws its
// first frame with the interface mounted (see renderBlockingBoot).
export const handle: Handle = ({ event, resolve }) =>
  resolve(event, {
    transformPageChunk: ({ html, done }) => (done ? renderBlockingBoot(html) : html),
    preload: ({ type, path }) => type === 'js' || type === 'css' || (type === 'font' && FIRST_SCREEN_FONT.test(path))
  });

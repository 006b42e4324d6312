import { readFileSync } from 'node:fs';
import type { Handle } from '@sveltejs/kit';
import { building } from '$app/environment';
import { bootAfterFirstFrame, textsModules } from '$lib/page/bootAfterFirstFrame';

// The interface's text font (its latin file): fetched while the page starts, so that the launch
// screen lays its text out in it rather than in a fallback that a later frame replaces.
const FIRST_SCREEN_FONT = /\/geist-latin-wght-normal\.[^/]*\.woff2$/;

// Where the client build says which file each source became (prerendering runs after that build).
const CLIENT_MANIFEST = '.svelte-kit/output/client/.vite/manifest.json';

let texts: Record<string, string> | null = null;
const textsFromBuild = () => (texts ??= textsModules(JSON.parse(readFileSync(CLIENT_MANIFEST, 'utf8'))));

// Pages are prerendered once at build time; each is rewritten so that the web view draws its
// first frame while the interface is evaluated (see bootAfterFirstFrame).
export const handle: Handle = ({ event, resolve }) =>
  resolve(event, {
    transformPageChunk: ({ html, done }) => (done ? bootAfterFirstFrame(html, building ? textsFromBuild() : {}) : html),
    preload: ({ type, path }) => type === 'js' || type === 'css' || (type === 'font' && FIRST_SCREEN_FONT.test(path))
  });

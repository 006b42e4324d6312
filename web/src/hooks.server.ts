import type { Handle } from '@sveltejs/kit';
import { renderBlockingBoot } from '$lib/page/renderBlockingBoot';

// Pages are prerendered once at build time; each is rewritten so that the web view draws its
// first frame with the interface mounted (see renderBlockingBoot).
export const handle: Handle = ({ event, resolve }) =>
  resolve(event, { transformPageChunk: ({ html, done }) => (done ? renderBlockingBoot(html) : html) });

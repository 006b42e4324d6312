// The editor's code is loaded ahead of need: when a note starts opening (not once it has been
// read, so that the read and the load overlap), and right after the first screen when a vault is
// open, to be run on a short note kept out of the page once the page is idle. Only dynamic imports here, so that
// nothing of the editor joins the interface's start-up code through this module.
import type { ColorScheme } from './schema';

let loading = false;
let noteOpening = false;

function loadCode(): void {
  if (loading) return;
  loading = true;
  const failed = (failure: unknown) => {
    // The editor's own load reports a failure when it needs the code; a later note tries again.
    loading = false;
    console.warn('[Editor] loading the editor ahead of the note failed', failure);
  };
  import('./Editor.svelte').catch(failed);
  import('./library').catch(failed);
}

/** A note starts opening: the editor component and the block editor library start loading (once). */
export function preloadEditor(): void {
  noteOpening = true;
  loadCode();
}

/**
 * Settles once the page has drawn `frames` frames in a row, each within `gapMs` of the last, so
 * that no long task ran in between: the page is idle. (This web view has no idle callback.) On a
 * busy machine frames may never come that close together, so it also settles after `longestMs`.
 */
function whenQuiet(frames = 6, gapMs = 50, longestMs = Infinity): Promise<void> {
  return new Promise((resolve) => {
    let last = performance.now();
    let calm = 0;
    let settled = false;
    const settle = () => {
      settled = true;
      resolve();
    };
    if (Number.isFinite(longestMs)) setTimeout(settle, longestMs);
    const frame = (now: number) => {
      if (settled) return;
      calm = now - last < gapMs ? calm + 1 : 0;
      last = now;
      if (calm >= frames) settle();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

/** The longest wait for a quiet page before the editor is run once anyway. */
export const WARM_UP_LONGEST_WAIT_MS = 1500;

/**
 * Loads the editor's code at once, and once the page is idle (or after
 * `WARM_UP_LONGEST_WAIT_MS`) runs it on a short note kept out of the page. The web view compiles
 * code on first use, which would otherwise make the first note opened wait for the library's; the
 * loading starts at once so that it overlaps the time the user takes to pick a note. Nothing more
 * is done once a note has started opening: its own open loads and runs the code.
 */
export function warmUpEditorWhenIdle(scheme: () => ColorScheme): void {
  if (typeof requestAnimationFrame !== 'function') return;
  loadCode();
  void whenQuiet(3, 50, WARM_UP_LONGEST_WAIT_MS)
    .then(async () => {
      if (noteOpening) return;
      const { warmUpRichView } = await import('./richView');
      if (!noteOpening) await warmUpRichView(scheme());
    })
    .catch((failure) => console.warn('[Editor] warming the editor up failed', failure));
}

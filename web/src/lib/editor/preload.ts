// The editor's code is loaded ahead of need: when a note starts opening (not once it has been
// read, so that the read and the load overlap), and once the page is idle after its first screen,
// when it is also run on a short note kept out of the page. Only dynamic imports here, so that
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
 * that no long task ran in between: the page is idle. (This web view has no idle callback.)
 */
function whenQuiet(frames = 6, gapMs = 50): Promise<void> {
  return new Promise((resolve) => {
    let last = performance.now();
    let calm = 0;
    const frame = (now: number) => {
      calm = now - last < gapMs ? calm + 1 : 0;
      last = now;
      if (calm >= frames) resolve();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

/**
 * Once the page is idle: loads the editor's code and runs it on a short note kept out of the
 * page. The web view compiles code on first use, which would otherwise make the first note opened
 * wait for the library's. Nothing more is done once a note has started opening: its own open
 * loads and runs the code.
 */
export function warmUpEditorWhenIdle(scheme: () => ColorScheme): void {
  if (typeof requestAnimationFrame !== 'function') return;
  void whenQuiet(3)
    .then(async () => {
      if (noteOpening) return;
      loadCode();
      const { warmUpRichView } = await import('./richView');
      if (!noteOpening) await warmUpRichView(scheme());
    })
    .catch((failure) => console.warn('[Editor] warming the editor up failed', failure));
}

// The editor's code is loaded ahead of need: when a note starts opening (not once it has been
// read, so that the read and the load overlap), and right after the first screen when a vault is
// open, to be run once on a short note kept out of the page as soon as it has loaded. Only
// dynamic imports here, so that nothing of the editor joins the interface's start-up code through
// this module.
import type { ColorScheme } from '$lib/editor/schema';

let loading: Promise<boolean> | null = null;
let noteOpening = false;

/** Loads the editor component and the block editor library (once); true once both are in. */
function loadCode(): Promise<boolean> {
  loading ??= Promise.all([import('$lib/components/editor/Editor.svelte'), import('$lib/editor/library')]).then(
    () => true,
    (failure: unknown) => {
      // The editor's own load reports a failure when it needs the code; a later note tries again.
      loading = null;
      console.warn('[Editor] loading the editor ahead of the note failed', failure);
      return false;
    }
  );
  return loading;
}

/** A note starts opening: the editor component and the block editor library start loading (once). */
export function preloadEditor(): void {
  noteOpening = true;
  void loadCode();
}

/** Settles after the next frame and the task that follows it: what the page had queued goes first. */
function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

/**
 * Loads the editor's code at once and runs it on a short note kept out of the page as soon as it
 * has loaded. The web view compiles code on first use, and a first note that came before this
 * paid the library's first run inside its open, however it was opened: a note clicked in the
 * launch screen or the tree a moment after the first screen found the code loaded but not yet
 * run (waiting for the page to be quiet left it unrun for up to a second and a half on a busy
 * machine). The run goes in steps, each its own task, so that a click between them is answered
 * at once, and stops as soon as a note starts opening: that open runs the rest itself.
 */
export function warmUpEditorWhenIdle(scheme: () => ColorScheme): void {
  if (typeof requestAnimationFrame !== 'function') return;
  void loadCode()
    .then(async (loaded) => {
      if (!loaded) return;
      await afterNextFrame();
      if (noteOpening) return;
      const { warmUpRichView } = await import('$lib/editor/richView');
      if (!noteOpening) await warmUpRichView(scheme(), () => noteOpening, afterNextFrame);
    })
    .catch((failure) => console.warn('[Editor] warming the editor up failed', failure));
}

// The editor's code is fetched when a note starts opening, not once it has been read: the note's
// read and the code's load then overlap. Only dynamic imports here, so that nothing of the editor
// joins the interface's start-up code through this module.

let started = false;

/** Starts loading the editor component and the block editor library (once; later calls do nothing). */
export function preloadEditor(): void {
  if (started) return;
  started = true;
  const failed = (failure: unknown) => {
    // The editor's own load reports a failure when it needs the code; a later note tries again.
    started = false;
    console.warn('[Editor] loading the editor ahead of the note failed', failure);
  };
  import('./Editor.svelte').catch(failed);
  import('./library').catch(failed);
}

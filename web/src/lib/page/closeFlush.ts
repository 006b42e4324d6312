// Closing the window never loses an edit silently: the close request is held, every pending save
// is written, text that cannot be saved is put to the user, and only then is the window
// destroyed. When the user chooses to stay, the window stays open.
import { shellWindow } from '$lib/bridge/shell';

export interface SaveFlusher {
  /** Writes every pending save and settles the rest with the user; true when the window may close. Never rejects. */
  flushAll(): Promise<boolean>;
}

export async function closeAfterFlush(
  flusher: SaveFlusher | null,
  destroy: () => Promise<unknown> = shellWindow.destroy
): Promise<boolean> {
  const landed = flusher ? await flusher.flushAll() : true;
  if (!landed) return false;
  await destroy();
  return true;
}

/**
 * Answers the window's close requests for as long as the page lives. A request that arrives while
 * a flush is under way joins it instead of starting a second one.
 */
export function interceptCloseRequests(
  flusher: () => SaveFlusher | null,
  destroy: () => Promise<unknown> = shellWindow.destroy
): () => void {
  let running: Promise<boolean> | null = null;
  let stopped = false;
  let unlisten: (() => void) | null = null;

  shellWindow
    .onCloseRequested(() => {
      if (running) return;
      running = closeAfterFlush(flusher(), destroy)
        .catch((failure) => {
          console.error('[window] close failed', failure);
          return false;
        })
        .finally(() => (running = null));
    })
    .then(
      (stop) => (stopped ? stop() : (unlisten = stop)),
      (failure) => console.error('[window] cannot listen to close requests', failure)
    );

  return () => {
    stopped = true;
    unlisten?.();
  };
}

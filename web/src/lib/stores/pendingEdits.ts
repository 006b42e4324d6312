// Writing the rich view's document as Markdown takes time in proportion to the note (about a
// second for 100 KB), so it is not done on every keystroke: an edit is converted once typing
// pauses. Until then the text held by the documents store is behind the view, so everything that
// reads or saves that text (saves, the close flush, tab switches and closes, the source view,
// exports, reloads from disk) first calls `flushPendingEdits`, which converts whatever is still
// pending synchronously. This module imports nothing so that the stores can use it freely.

const flushers = new Set<() => void>();

/** Converts every pending edit now, so that the documents store holds the text on screen. */
export function flushPendingEdits(): void {
  for (const flush of [...flushers]) {
    try {
      flush();
    } catch (failure) {
      console.error('[Editor] converting a pending edit failed', failure);
    }
  }
}

/**
 * Adds a flush of another pending commit (the front-matter block's) to `flushPendingEdits`;
 * returns its removal.
 */
export function registerFlusher(flush: () => void): () => void {
  flushers.add(flush);
  return () => flushers.delete(flush);
}

/** How long typing must pause before an edit is converted. */
export const QUIET_MS = 250;

/**
 * One view's pending conversion: `schedule` (re)starts the quiet period after an edit, and the
 * conversion runs once when it ends or earlier when anything flushes. A disposed conversion
 * flushes what was pending and takes no more edits.
 */
export class CoalescedConversion {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;
  private readonly unregister: () => void;

  constructor(
    private readonly convert: () => void,
    private readonly quietMs = QUIET_MS
  ) {
    const flush = () => this.flush();
    flushers.add(flush);
    this.unregister = () => flushers.delete(flush);
  }

  get pending(): boolean {
    return this.timer !== null;
  }

  schedule(): void {
    if (this.disposed) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), this.quietMs);
  }

  flush(): void {
    if (this.timer === null) return;
    clearTimeout(this.timer);
    this.timer = null;
    this.convert();
  }

  /** Drops the pending conversion; for a caller that writes the whole document itself. */
  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  dispose(): void {
    if (this.disposed) return;
    try {
      this.flush();
    } finally {
      this.disposed = true;
      this.unregister();
    }
  }
}

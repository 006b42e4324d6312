// The order of a newly chosen vault's work on the native side. The program answers calls in the
// order they come, and a vault's own start-up work is long on a large vault (the folder watcher
// walks every folder, the tree and the palette scan it all). A note opened together with its vault
// (a recent note clicked on the launch screen) is read and shown first; the watch follows, and the
// scans only once the watch is in place, so that what they list is not older than what the watcher
// sees from then on: nothing changed on disk meanwhile is missed.

// How long a note's showing may hold the vault's work back, whatever becomes of the note.
const SHOWING_DEADLINE_MS = 2000;

const settled = (work: Promise<unknown>): Promise<void> =>
  work.then(
    () => {},
    () => {}
  );

let noteFirst: Promise<void> = Promise.resolve();
let holding = false;
let watchInPlace: Promise<void> = Promise.resolve();

/** The vault's work waits until this opening (its note read and shown, or failed) has settled. */
export function holdVaultWorkFor(opening: Promise<unknown>): void {
  holding = true;
  const held = settled(opening);
  noteFirst = held;
  void held.then(() => {
    if (noteFirst === held) holding = false;
  });
}

/** Settles once a note opening with its vault has been shown; null when none is opening. */
export function afterOpeningNote(): Promise<void> | null {
  return holding ? noteFirst : null;
}

/** The watch a change of vault asked for, held behind an opening note: the scans wait for it. */
export function watchStarting(watching: Promise<unknown>): void {
  if (holding) watchInPlace = settled(watching);
}

/**
 * What a vault's scan waits for before it is sent: an opening note's read and the watch that
 * waited for it. Null when nothing is held, and the scan goes at once, in the order asked.
 */
export function vaultScanHeld(): Promise<void> | null {
  if (!holding) return null;
  // The watch is looked up only once the note is in: it is asked for in the same update as the scan.
  return noteFirst.then(() => watchInPlace);
}

/**
 * Settles once a note's editor, mounted after `since` (a time of `performance.now()`), has had
 * its frame drawn, or after a deadline. The watcher's walk holds the program's event loop, which
 * shows the page's frames: sent before, it held the note's first frame back as well.
 */
export function afterEditorShown(since: number): Promise<void> {
  if (typeof PerformanceObserver !== 'function' || typeof requestAnimationFrame !== 'function') return Promise.resolve();
  return new Promise((resolve) => {
    let observer: PerformanceObserver | null = null;
    const done = () => {
      observer?.disconnect();
      clearTimeout(deadline);
      resolve();
    };
    const deadline = setTimeout(done, SHOWING_DEADLINE_MS);
    observer = new PerformanceObserver((list) => {
      if (!list.getEntriesByName('quivet:editor:mount').some((entry) => entry.startTime >= since)) return;
      observer?.disconnect();
      // The frame that lays the mounted note out, then the task after it.
      requestAnimationFrame(() => setTimeout(done, 0));
    });
    observer.observe({ type: 'mark', buffered: true });
  });
}

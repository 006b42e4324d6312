// The first screen with its content (the launch screen, or the first note view) is what start-up
// is for: work that screen does not show waits until it is drawn. The start-up benchmark
// (bench/startup) times the program up to the `quivet:first-screen` mark.
let marked = false;
let drawn = false;
const waiting: Array<() => void> = [];

function run(work: () => void): void {
  // A task of its own, so that the frame just drawn goes to the screen before the work starts.
  setTimeout(() => {
    try {
      work();
    } catch (failure) {
      console.error('[first-screen] deferred work failed', failure);
    }
  }, 0);
}

function settle(): void {
  drawn = true;
  if (typeof document !== 'undefined') document.documentElement.removeAttribute('data-starting');
  for (const work of waiting.splice(0)) run(work);
}

/**
 * Marks `quivet:first-screen` once per page, two frames after the caller's content is mounted,
 * if `stillShown` says the content is still there by then (a screen the user left before it
 * was drawn was never the first screen).
 */
export function markFirstScreen(stillShown: () => boolean = () => true): void {
  if (marked) return;
  marked = true;
  if (typeof requestAnimationFrame !== 'function') {
    settle();
    return;
  }
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (stillShown()) performance.mark('quivet:first-screen');
      settle();
    })
  );
}

/**
 * Lets the waiting work start even though no first screen was marked (a hidden window draws no
 * frames; a screen may not mark itself). The mark, if still to come, is unaffected.
 */
export function releaseAfterFirstScreenWork(): void {
  if (!drawn) settle();
}

/** Runs `work` once the first screen is drawn (at once, in a later task, if it already is). */
export function afterFirstScreen(work: () => void): void {
  if (drawn) run(work);
  else waiting.push(work);
}

/** Settles once the first screen is drawn (or its waiting work released). */
export function firstScreenDrawn(): Promise<void> {
  return new Promise((resolve) => afterFirstScreen(resolve));
}

/**
 * Settles once the first screen is on screen: drawn, then one frame more, since the program shows
 * a frame only after the page has drawn it (or 500 ms later when no frame comes: a hidden window).
 * Work on the program's event loop (restyling the window, watching a vault) waits for this, so
 * that it does not hold up the showing of the first screen.
 */
export function firstScreenShown(): Promise<void> {
  return firstScreenDrawn().then(
    () =>
      new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, 500);
        if (typeof requestAnimationFrame !== 'function') return;
        requestAnimationFrame(() => {
          clearTimeout(timer);
          resolve();
        });
      })
  );
}

// The start-up benchmark (bench/startup) times the program up to this mark: the first screen
// with its content on screen, not the first paint of an empty window.
let marked = false;

/**
 * Marks `quivet:first-screen` once per page, two frames after the caller's content is mounted,
 * if `stillShown` says the content is still there by then (a screen the user left before it
 * was drawn was never the first screen).
 */
export function markFirstScreen(stillShown: () => boolean = () => true): void {
  if (marked || typeof requestAnimationFrame !== 'function') return;
  marked = true;
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (stillShown()) performance.mark('quivet:first-screen');
    })
  );
}

// The start-up benchmark (bench/startup) times the program up to this mark: the first screen
// with its content on screen, not the first paint of an empty window.
let marked = false;

/** Marks `quivet:first-screen` once per page, two frames after the caller's content is mounted. */
export function markFirstScreen(): void {
  if (marked || typeof requestAnimationFrame !== 'function') return;
  marked = true;
  requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('quivet:first-screen')));
}

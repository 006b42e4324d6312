// The in-document find's query and position. The editor's engine for the view shown scans the
// note and reports how many matches it painted; the find field and the commands move between them.
import type { FindController } from '$lib/editor/find/findController';

export class FindStore implements FindController {
  query = $state('');
  /** Position of the current match in the shown view's list, -1 while none is current. */
  activeIndex = $state(-1);
  matchCount = $state(0);
  /** Raised to ask the visible find field to take the focus. */
  focusSeq = $state(0);

  open = (): void => {
    this.focusSeq += 1;
  };

  setQuery = (query: string): void => {
    this.query = query;
    this.activeIndex = -1;
  };

  /** The engine's count after every scan: the first match becomes current, a valid one stays. */
  reportMatches = (count: number): void => {
    this.matchCount = count;
    if (count <= 0) this.activeIndex = -1;
    else if (this.activeIndex < 0 || this.activeIndex >= count) this.activeIndex = 0;
  };

  next = (): void => {
    if (this.matchCount <= 0) return;
    this.activeIndex = (this.activeIndex + 1) % this.matchCount;
  };

  previous = (): void => {
    if (this.matchCount <= 0) return;
    this.activeIndex = this.activeIndex <= 0 ? this.matchCount - 1 : this.activeIndex - 1;
  };
}

export const findStore = new FindStore();

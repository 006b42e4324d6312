// The search body's own state: a pause after typing, one request at a time that counts, and the
// previous results kept on screen while a newer search runs.
import { searchInVault } from '$lib/bridge/api';
import { DEFAULT_SEARCH_OPTIONS, type SearchMatch } from '$lib/bridge/types';

export const SEARCH_DELAY_MS = 200;

export type SearchRunner = (vaultId: string, query: string) => Promise<SearchMatch[]>;

const defaultRunner: SearchRunner = (vaultId, query) => searchInVault(vaultId, query, DEFAULT_SEARCH_OPTIONS);

export class SearchSession {
  results = $state.raw<SearchMatch[]>([]);
  loading = $state(false);
  /** The trimmed query of the last finished search (the no-results message names it). */
  lastQuery = $state('');
  /** The trimmed query now asked for. */
  trimmed = $state('');

  private timer: ReturnType<typeof setTimeout> | null = null;
  private requestNumber = 0;

  constructor(private readonly run: SearchRunner = defaultRunner) {}

  update = (query: string, vaultId: string | null): void => {
    const trimmed = query.trim();
    this.trimmed = trimmed;
    this.cancelTimer();
    if (trimmed === '') {
      this.requestNumber += 1;
      this.results = [];
      this.loading = false;
      return;
    }
    if (!vaultId) {
      this.requestNumber += 1;
      this.results = [];
      this.lastQuery = trimmed;
      this.loading = false;
      return;
    }
    const number = ++this.requestNumber;
    this.loading = true;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.start(number, vaultId, trimmed);
    }, SEARCH_DELAY_MS);
  };

  private async start(number: number, vaultId: string, trimmed: string): Promise<void> {
    try {
      const matches = await this.run(vaultId, trimmed);
      if (number !== this.requestNumber) return;
      this.results = matches;
      this.lastQuery = trimmed;
    } catch (failure) {
      if (number !== this.requestNumber) return;
      console.warn('[search] failed', failure);
      this.results = [];
      this.lastQuery = trimmed;
    }
    this.loading = false;
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** The body is going away: an answer still in flight is ignored. */
  dispose = (): void => {
    this.cancelTimer();
    this.requestNumber += 1;
  };
}

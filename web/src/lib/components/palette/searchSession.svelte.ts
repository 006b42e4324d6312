// The search body's own state: a pause after typing, one request at a time that counts, the
// previous results kept on screen while a newer search runs until its first hits arrive, and
// those hits shown while the search goes on.
import { searchInVaultProgressively } from '$lib/bridge/api';
import { DEFAULT_SEARCH_OPTIONS, type SearchMatch } from '$lib/bridge/types';

export const SEARCH_DELAY_MS = 200;

/** A search answered once, at its end. */
export type SearchRunner = (vaultId: string, query: string) => Promise<SearchMatch[]>;
/** A search that also hands over the files with hits found so far, batch by batch. */
export type ProgressiveSearchRunner = (
  vaultId: string,
  query: string,
  onMatches: (matches: SearchMatch[]) => void
) => Promise<SearchMatch[]>;

const defaultRunner: ProgressiveSearchRunner = (vaultId, query, onMatches) =>
  searchInVaultProgressively(vaultId, query, DEFAULT_SEARCH_OPTIONS, onMatches);

export class SearchSession {
  results = $state.raw<SearchMatch[]>([]);
  loading = $state(false);
  /** The trimmed query of the last finished search (the no-results message names it). */
  lastQuery = $state('');
  /** The trimmed query now asked for. */
  trimmed = $state('');

  private timer: ReturnType<typeof setTimeout> | null = null;
  private requestNumber = 0;
  private readonly run: ProgressiveSearchRunner;

  /** Without a runner the native search is asked, with its progress. */
  constructor(run?: SearchRunner, progressive?: ProgressiveSearchRunner) {
    this.run = progressive ?? (run ? (vaultId, query) => run(vaultId, query) : defaultRunner);
  }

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
    let first = true;
    let answered = false;
    const onMatches = (batch: SearchMatch[]) => {
      if (answered || number !== this.requestNumber || batch.length === 0) return;
      // The first batch takes the place of the previous search's results; later ones add to it.
      this.results = first ? batch : [...this.results, ...batch];
      this.lastQuery = trimmed;
      first = false;
    };
    try {
      const matches = await this.run(vaultId, trimmed, onMatches).finally(() => (answered = true));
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

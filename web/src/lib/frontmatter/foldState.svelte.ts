// Whether each note's front-matter block is folded, remembered across runs in the configuration
// folder. The whole map is cached here, answered synchronously, and written back as a whole
// shortly after the last change. Failures are cosmetic: logged, never shown.
import { SvelteMap } from 'svelte/reactivity';
import { frontmatterStateRead, frontmatterStateWrite } from '$lib/bridge/api';
import { readStored, storage } from '$lib/utils/localStore';

export const PERSIST_DEBOUNCE_MS = 300;
export const LEGACY_LOCALSTORAGE_KEY = 'vardeck.frontmatter.collapsed.v1';

export type FrontmatterStateMap = Record<string, boolean>;

export interface FoldStateBackend {
  read: () => Promise<unknown>;
  write: (state: FrontmatterStateMap) => Promise<unknown>;
}

function isBooleanMap(value: unknown): value is FrontmatterStateMap {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  return Object.values(value).every((item) => typeof item === 'boolean');
}

function readLegacy(): FrontmatterStateMap | null {
  try {
    const raw = readStored(LEGACY_LOCALSTORAGE_KEY);
    if (!raw) return null;
    const parsed: unknown = JSON.parse(raw);
    return isBooleanMap(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

function removeLegacy(): void {
  try {
    storage()?.removeItem(LEGACY_LOCALSTORAGE_KEY);
  } catch {
    // Storage errors leave the legacy key for the next run; nothing else depends on it.
  }
}

export class FrontmatterFoldState {
  private cache = new SvelteMap<string, boolean>();
  private initialised = false;
  private hydrating: Promise<void> | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private backend: FoldStateBackend = {
      read: frontmatterStateRead,
      write: frontmatterStateWrite
    }
  ) {}

  init = (): Promise<void> => {
    if (this.initialised) return Promise.resolve();
    if (this.hydrating) return this.hydrating;
    this.hydrating = this.hydrate();
    return this.hydrating;
  };

  private async hydrate(): Promise<void> {
    try {
      const loaded = await this.backend.read();
      if (isBooleanMap(loaded)) {
        this.cache.clear();
        for (const [key, value] of Object.entries(loaded)) this.cache.set(key, value);
      }
    } catch (failure) {
      console.error('[frontmatter-state] failed to load — empty map', failure);
    }
    const legacy = readLegacy();
    if (legacy) {
      let copied = 0;
      for (const [key, value] of Object.entries(legacy)) {
        if (this.cache.has(key)) continue;
        this.cache.set(key, value);
        copied++;
      }
      removeLegacy();
      if (copied > 0) this.schedulePersist();
    }
    this.initialised = true;
    this.hydrating = null;
  }

  /** Folded unless recorded otherwise. */
  getCollapsed = (fileKey: string): boolean => this.cache.get(fileKey) ?? true;

  setCollapsed = (fileKey: string, value: boolean): void => {
    if (this.cache.get(fileKey) === value) return;
    this.cache.set(fileKey, value);
    this.schedulePersist();
  };

  private schedulePersist(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      // fromEntries defines own keys, so a note named "__proto__" is an ordinary entry.
      const snapshot: FrontmatterStateMap = Object.fromEntries(this.cache);
      this.backend.write(snapshot).catch((failure) => console.error('[frontmatter-state] persist failed', failure));
    }, PERSIST_DEBOUNCE_MS);
  }
}

export const frontmatterFoldState = new FrontmatterFoldState();

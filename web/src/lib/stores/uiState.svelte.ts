// Layout state: which panels are open and how large they are. Sizes and the outline flag
// persist in local storage; the sidebar and theme panel flags last for the run.
import { migrateLsKey, readStored, storage, writeStored } from '$lib/utils/localStore';

export const SIDEBAR_MIN_WIDTH = 180;
export const SIDEBAR_MAX_WIDTH = 480;
export const OUTLINE_MIN_WIDTH = 200;
export const OUTLINE_MAX_WIDTH = 480;
export const VAULTS_MIN_HEIGHT = 80;
export const VAULTS_MAX_HEIGHT = 600;

const KEYS = {
  outlineOpen: 'quivet.ui.outlineOpen.v1',
  sidebarWidth: 'quivet.ui.sidebarWidth.v1',
  outlineWidth: 'quivet.ui.outlineWidth.v1',
  vaultsHeight: 'quivet.ui.vaultsHeight.v1'
} as const;

for (const key of Object.values(KEYS)) migrateLsKey(key.replace(/^quivet\./, 'vardeck.'), key);

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

function readSize(key: string, fallback: number, min: number, max: number): number {
  const parsed = parseInt(readStored(key) ?? '', 10);
  return Number.isNaN(parsed) ? fallback : clamp(parsed, min, max);
}

function store(key: string, value: string): void {
  if (storage()) writeStored(key, value);
}

export class UiStateStore {
  sidebarCollapsed = $state(false);
  outlineOpen = $state(readStored(KEYS.outlineOpen) === 'true');
  themePanelOpen = $state(false);
  sidebarWidth = $state(readSize(KEYS.sidebarWidth, 240, SIDEBAR_MIN_WIDTH, SIDEBAR_MAX_WIDTH));
  outlineWidth = $state(readSize(KEYS.outlineWidth, 260, OUTLINE_MIN_WIDTH, OUTLINE_MAX_WIDTH));
  vaultsHeight = $state(readSize(KEYS.vaultsHeight, 200, VAULTS_MIN_HEIGHT, VAULTS_MAX_HEIGHT));

  toggleSidebar = (): void => {
    this.sidebarCollapsed = !this.sidebarCollapsed;
  };

  toggleOutline = (): void => {
    this.outlineOpen = !this.outlineOpen;
    store(KEYS.outlineOpen, this.outlineOpen ? 'true' : 'false');
  };

  setSidebarWidth = (px: number): void => {
    this.sidebarWidth = clamp(px, SIDEBAR_MIN_WIDTH, SIDEBAR_MAX_WIDTH);
    store(KEYS.sidebarWidth, String(this.sidebarWidth));
  };

  setOutlineWidth = (px: number): void => {
    this.outlineWidth = clamp(px, OUTLINE_MIN_WIDTH, OUTLINE_MAX_WIDTH);
    store(KEYS.outlineWidth, String(this.outlineWidth));
  };

  setVaultsHeight = (px: number): void => {
    this.vaultsHeight = clamp(px, VAULTS_MIN_HEIGHT, VAULTS_MAX_HEIGHT);
    store(KEYS.vaultsHeight, String(this.vaultsHeight));
  };
}

export const uiStateStore = new UiStateStore();

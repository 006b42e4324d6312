// What the main page does with the vault, settings and document stores: the start-up order,
// the launch screen's flows, the re-check triggers, the agent events and the close flush.
import { listenForAgentWrites } from '$lib/agent/reactions';
import { vaultPickDirectory } from '$lib/bridge/api';
import { listen } from '$lib/bridge/shell';
import type { LastOpenedFile, UserSettings } from '$lib/bridge/types';
import { t } from '$lib/i18n';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { diskWatch } from '$lib/stores/diskWatch.svelte';
import { platform } from '$lib/stores/platform.svelte';
import { settingsStore } from '$lib/stores/settings.svelte';
import '$lib/theming/engine';
import { loadUserThemes, registerUserThemeFiles, themeRegistry } from '$lib/theming/registry.svelte';
import { registerColorProperties, themeManager } from '$lib/theming/manager.svelte';
import { toast } from '$lib/stores/toast.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { afterEditorShown, holdVaultWorkFor } from '$lib/stores/vaultWork';
import { failureDetail } from '$lib/i18n/failures';
import { readBootState, type BootState } from './bootState';
import type { SaveFlusher } from './closeFlush';
import { afterFirstScreen, firstScreenShown } from '$lib/stores/firstScreen';
import { frontmatterFoldState } from '$lib/frontmatter/foldState.svelte';

/**
 * Loads the vaults, the settings and the user themes side by side, selects the last used vault
 * (its file is not reopened) and paints the theme. The front-matter fold state and the native
 * window's theme and background wait for the first screen. Resolves to the failure text to show
 * in place of the content, or null.
 */
export async function bootWorkspace(): Promise<string | null> {
  holdWindowUntilFirstScreen();
  afterFirstScreen(() => void frontmatterFoldState.init());
  try {
    // Posted before the loads, which is when the native side sends what it found at start.
    void listenForConfigFileNotices();
    const settings = settingsStore.load();
    // With the slots' themes from the entry page, the whole folder (which may hold many large
    // files) is listed once the first screen is drawn; without them, now.
    const userThemes = slotThemesSeeded ? null : loadUserThemes();
    await vaultsStore.load();
    const last = vaultsStore.lastOpenedFile;
    const selecting =
      last && vaultsStore.vaults.some((vault) => vault.id === last.vaultId) ? vaultsStore.selectVault(last.vaultId) : null;
    await settings;
    // Only once the slots' themes are registered can a slot naming one be told apart from a stale id.
    await userThemes;
    registerColorProperties();
    settingsStore.checkThemeSlots();
    themeManager.reapply();
    if (slotThemesSeeded) afterFirstScreen(() => void loadAllUserThemes());
    await selecting;
    return null;
  } catch (failure) {
    return failureDetail(failure);
  }
}

/** The whole themes folder, after the first screen: every theme registered, the slots checked again. */
async function loadAllUserThemes(): Promise<void> {
  await loadUserThemes();
  settingsStore.checkThemeSlots();
  themeManager.reapply();
}

let windowHeld = false;
/** Whether the entry page's themes of the light and dark slots are registered. */
let slotThemesSeeded = false;

/** The native window's theme and background restyle the whole window: not before the first screen is shown. */
function holdWindowUntilFirstScreen(): void {
  if (windowHeld) return;
  windowHeld = true;
  themeManager.holdWindowSync(firstScreenShown());
}

/**
 * Shows at once what the entry page carries (see bootState.ts): the user themes, the vault
 * registry with its last vault selected, and the settings with their theme painted, so that the
 * first screen is drawn in the first frame. False when the page carries nothing usable; the boot
 * through the bridge follows either way and replaces what is shown.
 */
export function seedWorkspace(state: BootState | null = readBootState()): boolean {
  if (!state) return false;
  holdWindowUntilFirstScreen();
  // Registering the colour properties restyles the whole page: before the first render, the page
  // is styled once with them, rather than once without and again when the boot adds them.
  registerColorProperties();
  try {
    registerUserThemeFiles(state.userThemes, { tell: false });
    slotThemesSeeded = true;
    vaultsStore.apply(state.config);
    settingsStore.seed(state.settings);
    // A constant of the program: with it the first frame already holds the window controls.
    if (state.platform !== null && platform.os === undefined) platform.os = state.platform;
    const last = state.config.lastOpenedFile;
    if (last && state.config.vaults.some((vault) => vault.id === last.vaultId)) void vaultsStore.selectVault(last.vaultId);
    return true;
  } catch (failure) {
    console.warn('[boot] the start-up state could not be shown; booting through the bridge', failure);
    return false;
  }
}

let configFileNoticesHeard = false;

const CONFIG_NOTICE_KEYS = {
  unusable: 'configNotice.unusable',
  'unusable-kept': 'configNotice.unusableKept',
  unreadable: 'configNotice.unreadable',
  // A note whose save a crash cut short, as the start-up restore left it.
  'rewrite-restored': 'configNotice.rewriteRestored',
  'rewrite-completed': 'configNotice.rewriteCompleted',
  'rewrite-kept': 'configNotice.rewriteKept'
} as const;

type ConfigFileNotice = { message?: unknown; kind?: unknown; file?: unknown; error?: unknown; copy?: unknown };

/** The notice in the interface's language when its kind is known, else the native English text. */
function configFileNoticeText(notice: ConfigFileNotice | null): string | null {
  if (!notice) return null;
  const key = typeof notice.kind === 'string' ? CONFIG_NOTICE_KEYS[notice.kind as keyof typeof CONFIG_NOTICE_KEYS] : undefined;
  const copyKnown = notice.kind !== 'rewrite-kept' || typeof notice.copy === 'string';
  if (key && copyKnown && typeof notice.file === 'string' && typeof notice.error === 'string') {
    return t(key, { file: notice.file, error: notice.error, copy: typeof notice.copy === 'string' ? notice.copy : '' });
  }
  return typeof notice.message === 'string' ? notice.message : null;
}

/**
 * Problems the native side met in config.json or settings.json (a file it could not read or
 * use, and what it did about it), each told once as a warning that stays until closed. Heard
 * before the first load, which is when the native side sends what it found at start.
 */
async function listenForConfigFileNotices(): Promise<void> {
  if (configFileNoticesHeard) return;
  configFileNoticesHeard = true;
  try {
    await listen('config-file-notice', (notice) => {
      const text = configFileNoticeText(notice);
      if (text !== null) toast.warning(text, { duration: 0 });
    });
  } catch (failure) {
    console.warn('[page] cannot listen to configuration notices', failure);
  }
}

/**
 * The close flush: every pending note save (a note whose text cannot be saved is put to the
 * user), then a settings change still waiting to be written.
 */
export const workspaceFlusher: SaveFlusher = {
  async flushAll() {
    let settled = false;
    try {
      settled = await activeFileStore.settleAll();
    } finally {
      await settingsStore.flush();
    }
    return settled;
  }
};

const recheck = () => void activeFileStore.recheckOpenFiles();

/**
 * Listens for outside changes while the page lives: disk events, focus, visibility and the
 * agent's writes. The returned function removes every listener.
 */
export function installChangeListeners(): () => void {
  diskWatch.start();
  const onVisibility = () => {
    if (document.visibilityState === 'visible') recheck();
  };
  window.addEventListener('focus', recheck);
  document.addEventListener('visibilitychange', onVisibility);

  const stopAgentWrites = listenForAgentWrites(activeFileStore);

  return () => {
    window.removeEventListener('focus', recheck);
    document.removeEventListener('visibilitychange', onVisibility);
    stopAgentWrites();
    diskWatch.stop();
  };
}

/** The launch screen's "Open a vault": a failure is only logged. */
export async function openVaultFromLaunch(): Promise<void> {
  try {
    await vaultsStore.addVaultFromPicker();
  } catch (failure) {
    console.error('[empty-state] addVaultFromPicker failed', failure);
  }
}

/** The folder chosen for a new vault, or null when the picker was cancelled or failed. */
export async function pickParentFolder(): Promise<string | null> {
  try {
    return await vaultPickDirectory();
  } catch (failure) {
    console.error('[empty-state] directory picker failed', failure);
    return null;
  }
}

export function openRecentFile(entry: LastOpenedFile): void {
  if (!vaultsStore.vaults.some((vault) => vault.id === entry.vaultId)) {
    toast.warning(t('page.toast.vaultNotFound'), { details: t('page.toast.vaultNotFoundDetail') });
    return;
  }
  // The note is read and shown before the vault's watch and scans, which would hold it back.
  const since = performance.now();
  const opening = vaultsStore.selectVault(entry.vaultId).then(() => activeFileStore.openFile(entry.vaultId, entry.relativePath));
  holdVaultWorkFor(
    opening.then(() => {
      const tab = activeFileStore.activeTab;
      const shown = tab?.kind === 'markdown' && tab.relativePath === entry.relativePath && tab.vaultId === entry.vaultId;
      return shown ? afterEditorShown(since) : undefined;
    })
  );
}

/**
 * Whether the theme in force is dark: the family of the painted theme when it is a known one;
 * otherwise the dark slot is in force when the mode says so, or when it follows a system that
 * prefers dark (the slots hold themes of their own family).
 */
export function prefersDarkTheme(settings: UserSettings, systemDark: boolean, paintedThemeId: string | null): boolean {
  const painted = paintedThemeId && themeRegistry.has(paintedThemeId) ? themeRegistry.meta(paintedThemeId).family : null;
  if (painted) return painted === 'dark';
  const mode = settings.appearance.themeMode;
  return mode === 'always-dark' || (mode === 'system' && systemDark);
}

/** The family of the theme in force, as the page paints it now. */
export function effectiveThemeFamily(): 'light' | 'dark' {
  const systemDark =
    typeof window !== 'undefined' && typeof window.matchMedia === 'function'
      ? window.matchMedia('(prefers-color-scheme: dark)').matches
      : true;
  // Read so that views showing the family follow every applied theme.
  void themeManager.effective;
  const painted = typeof document !== 'undefined' ? document.documentElement.getAttribute('data-theme') : null;
  return prefersDarkTheme(settingsStore.current, systemDark, painted) ? 'dark' : 'light';
}

// What the main window does, for the page that composes it: the start-up order, the pieces that
// load on first need, the work that waits for the first screen, the folder watcher, and the
// handlers the page hands to its components. Built once while the page initialises (it declares
// effects and a mount), so the page itself only lays out the components.
import { onMount, tick, untrack } from 'svelte';
import { syncLiveSnapshot } from '$lib/agent/liveSync.svelte';
import { shellApp, shellWindow } from '$lib/bridge/shell';
import { canRunCommand, runCommandById } from '$lib/commands/registry.svelte';
import { helpStore } from '$lib/help/helpStore.svelte';
import { openSettings } from '$lib/settings/sections';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { WatchControl } from '$lib/stores/diskWatch.svelte';
import { afterOpeningNote, watchStarting } from '$lib/stores/vaultWork';
import { afterFirstScreen, firstScreenShown, markFirstScreen, releaseAfterFirstScreenWork } from '$lib/stores/firstScreen';
import { recentFilesStore } from '$lib/stores/recentFiles.svelte';
import { settingsStore } from '$lib/stores/settings.svelte';
import { uiStateStore } from '$lib/stores/uiState.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { appearanceVariables } from '$lib/theming/appearance';
import { themeManager } from '$lib/theming/manager.svelte';
import { themeRegistry } from '$lib/theming/registry.svelte';
import { Lazy } from '$lib/utils/lazy.svelte';
import { interceptCloseRequests } from './closeFlush';
import { DocumentView } from './documentWiring.svelte';
import { installDropGuard } from './dropGuard';
import { LaunchFlow } from './launchWiring.svelte';
import { noteWithinReach, preloadEditor, warmUpEditorWhenIdle } from './preload';
import { checkReleaseNotesOnLaunch } from './releaseNotesOnLaunch';
import { UnsavedQuestion } from './unsavedQuestion.svelte';
import { bootWorkspace, effectiveThemeFamily, installChangeListeners, seedWorkspace, workspaceFlusher } from './workspace';

const FIRST_SCREEN_FALLBACK_MS = 5000;

// The document actions are marked out of the drag region as a whole: a press on the find
// field's icon or padding, or between two buttons, belongs to them, not to the strip.
const NOT_DRAGGING = 'button, a, input, textarea, select, [role="listbox"], [data-quivet-drag-region="false"]';

export class MainPage {
  readonly view = new DocumentView();
  readonly launch = new LaunchFlow();
  readonly unsaved = new UnsavedQuestion();
  private readonly watch = new WatchControl();

  loadError = $state<string | null>(null);
  booted = $state(false);
  readonly activeTab = $derived(activeFileStore.activeTab);
  // The editor area is rebuilt when another tab becomes active or its text is replaced from disk.
  readonly editorKey = $derived(this.activeTab ? `${this.activeTab.id}:${this.activeTab.reloadCount}` : 'empty');

  // What the first screen does not draw loads on first need: the editor (and the block editor
  // library with its style sheets) with the first note, the settings page, help, theme panel and
  // outline when opened, the update banner and the release notes once the first screen is up.
  readonly editor = new Lazy(() => import('$lib/components/editor/Editor.svelte'));
  readonly settingsPage = new Lazy(() => import('$lib/components/settings/SettingsPage.svelte'));
  readonly helpOverlay = new Lazy(() => import('$lib/components/help/HelpOverlay.svelte'));
  readonly themePanel = new Lazy(() => import('$lib/components/theme/ThemePanel.svelte'));
  readonly outlinePanel = new Lazy(() => import('$lib/components/sidebar/OutlinePanel.svelte'));
  readonly updatePrompt = new Lazy(() => import('$lib/components/updates/UpdatePrompt.svelte'));
  readonly changelogModal = new Lazy(() => import('$lib/components/updates/ChangelogModal.svelte'));

  // The code viewer brings CodeMirror, which the first frame never needs: it loads with the
  // first text file opened.
  private codeViewerModule: Promise<typeof import('$lib/components/viewers/CodeViewer.svelte')> | null = null;
  loadCodeViewer = () => (this.codeViewerModule ??= import('$lib/components/viewers/CodeViewer.svelte'));

  private afterFirstScreenStarted = $state(false);
  private editorWarmed = false;
  private watchedVault: string | null = null;
  private firstScreenUp = $state(false);

  constructor() {
    // A note that starts opening starts loading the editor beside its read, and the page's handle
    // on the editor component with it: asked for only once the tab was there, the component came
    // in an update of its own after the tab's, even when the warm-up had loaded its code.
    activeFileStore.prepareMarkdown = () => {
      preloadEditor();
      this.editor.loadWhen(true);
    };
    // What the entry page carries is shown before the first render, so the first frame already
    // holds the launch screen (or the last vault); the boot through the bridge follows.
    this.booted = seedWorkspace();

    $effect(() => this.editor.loadWhen(this.activeTab?.kind === 'markdown'));
    $effect(() => this.settingsPage.loadWhen(settingsStore.isOpen));
    $effect(() => this.helpOverlay.loadWhen(helpStore.isOpen));
    $effect(() => this.themePanel.loadWhen(uiStateStore.themePanelOpen && !settingsStore.isOpen));
    $effect(() => this.outlinePanel.loadWhen(uiStateStore.outlineOpen && this.activeTab !== null && !settingsStore.isOpen));

    // The editor's code is warmed up only once a note is one click away (a vault open, or a recent
    // note in the launch screen): without one it would hold memory for nothing.
    $effect(() => {
      if (!this.afterFirstScreenStarted || this.editorWarmed) return;
      const vaultIds = vaultsStore.vaults.map((vault) => vault.id);
      if (!noteWithinReach(vaultIds, vaultsStore.activeVaultId, recentFilesStore.list)) return;
      this.editorWarmed = true;
      warmUpEditorWhenIdle(effectiveThemeFamily);
    });

    // Agents see the editor's state while agent access is on, and their writes reach the tabs.
    syncLiveSnapshot();

    $effect(() => {
      const settings = settingsStore.current;
      const root = document.documentElement;
      for (const [name, value] of Object.entries(appearanceVariables(settings.appearance, settings.source.monoFont, effectiveThemeFonts()))) {
        root.style.setProperty(name, value);
      }
    });

    onMount(this.mount);

    // Retarget the folder watcher when the active vault or the watch setting changes; opening or
    // closing tabs does not. Declared after the mount above so that the disk-change listener is
    // in place before the first watch is asked for.
    // Nothing is watched at start, so only a change of the watched vault is sent, and only once
    // the settings say whether to watch.
    // The first watch (a walk of the vault on the program's event loop) waits until the first
    // screen is shown, and a watch waits for a note opening with its vault to be read.
    void firstScreenShown().then(() => (this.firstScreenUp = true));
    $effect(() => {
      const vaultId = vaultsStore.activeVaultId;
      const enabled = settingsStore.current.files.watchExternalChanges;
      if (!settingsStore.isLoaded || !this.firstScreenUp) return;
      const target = enabled ? vaultId : null;
      if (target === this.watchedVault) return;
      this.watchedVault = target;
      untrack(() => {
        const opening = afterOpeningNote();
        if (!opening) {
          void this.watch.retarget(vaultId, enabled);
          return;
        }
        // Behind a note opening with its vault. By then the target may have changed again: only
        // the newest is sent. The note, read before the watch was in place, is checked again.
        const watching = opening.then(async () => {
          if (this.watchedVault !== target) return;
          await this.watch.retarget(vaultId, enabled);
          if (enabled) void activeFileStore.recheckOpenFiles();
        });
        watchStarting(watching);
      });
    });

    $effect(this.view.followActiveFile);

    // A tab that becomes active may have changed on disk while it was in the background.
    $effect(() => {
      if (activeFileStore.activeTabId) untrack(() => void activeFileStore.recheckOpenFiles());
    });
  }

  private mount = (): (() => void) => {
    const stopChangeListeners = installChangeListeners();
    const stopCloseInterception = interceptCloseRequests(() => workspaceFlusher);
    const removeDropGuard = installDropGuard();
    const stopDocumentEvents = this.view.install();
    activeFileStore.askUnsaved = this.unsaved.ask;
    afterFirstScreen(this.startAfterFirstScreen);
    void bootWorkspace().then((failure) => {
      this.loadError = failure;
      this.booted = true;
      // The launch screen and the note view mark the first screen themselves; an error, or a
      // view that does not, marks it here once drawn.
      void tick().then(() => {
        if (this.loadError || (this.activeTab && this.activeTab.kind !== 'markdown')) markFirstScreen();
      });
    });
    // Whatever the screen, the work that waits for it starts within a few seconds.
    const fallback = setTimeout(releaseAfterFirstScreenWork, FIRST_SCREEN_FALLBACK_MS);
    return () => {
      clearTimeout(fallback);
      activeFileStore.askUnsaved = null;
      activeFileStore.prepareMarkdown = null;
      stopDocumentEvents();
      stopCloseInterception();
      removeDropGuard();
      stopChangeListeners();
      void this.watch.stop();
    };
  };

  /** Once the first screen is drawn: crash reporting, the update check, the release notes (loaded only for a new version) and, once idle, the editor's code. */
  private startAfterFirstScreen = (): void => {
    this.afterFirstScreenStarted = true;
    void settingsStore.load().then(async () => {
      try {
        const { initSentry } = await import('$lib/crash/sentry');
        await initSentry(settingsStore.current.privacy.crashReporting);
      } catch (error) {
        console.error('[sentry]', error);
      }
    });
    void this.updatePrompt.load().catch((error) => console.error('[updates]', error));
    void settingsStore.load().then(async () => {
      try {
        await checkReleaseNotesOnLaunch({
          appVersion: () => shellApp.version(),
          lastSeen: () => settingsStore.current.meta.lastSeenChangelogVersion ?? null,
          markSeen: (version) => settingsStore.markChangelogSeen(version),
          fullCheck: async () => {
            const { changelogStore } = await import('$lib/updates/changelogStore.svelte');
            await changelogStore.checkOnLaunch();
            return changelogStore.modal !== null;
          },
          showDialog: this.changelogModal.load
        });
      } catch (error) {
        console.error('[changelog]', error);
      }
    });
  };

  // The handlers the page hands to its components.

  /** A press on the chrome strip (outside its controls) moves the window. */
  onChromePointerDown = (event: MouseEvent): void => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest(NOT_DRAGGING)) return;
    shellWindow.startDragging().catch((failure) => console.error('[window] startDragging failed', failure));
  };

  closeTab = (id: string): void => void activeFileStore.closeTab(id);
  reloadActive = (): void => {
    if (this.activeTab) void activeFileStore.reloadFromDisk(this.activeTab.id);
  };
  keepActive = (): void => {
    if (this.activeTab) activeFileStore.keepLocalVersion(this.activeTab.id).catch(() => {});
  };
  closeActive = (): void => void activeFileStore.closeActiveTab();
  openHelp = (): void => {
    runCommandById('help.howItWorks');
  };
  runShortcut = (id: string): boolean => runCommandById(id);
  canRunShortcut = (id: string): boolean => canRunCommand(id);
  openGeneralSettings = (): void => openSettings('general');
  setContentWidth = (width: number): void => {
    const settings = settingsStore.current;
    settingsStore.set({ ...settings, appearance: { ...settings.appearance, editorContentWidth: width } });
  };
}

function effectiveThemeFonts() {
  return themeRegistry.has(themeManager.effective) ? (themeRegistry.meta(themeManager.effective).fonts ?? {}) : {};
}

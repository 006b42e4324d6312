// The open document's view and actions: the rich or source view, where the document actions sit,
// export, copy and print, and the page events that switch or print the view.
import { bus } from '$lib/bus';
import { flushPendingEdits } from '$lib/stores/pendingEdits';
import { copyDocument, copyFilePath, exportDocument } from '$lib/documents/documentActions';
import { printActiveDocument } from '$lib/documents/printFlow';
import { effectiveThemeFamily } from '$lib/page/workspace';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { settingsStore } from '$lib/stores/settings.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { tick, untrack } from 'svelte';

export type EditorMode = 'preview' | 'source';

export class DocumentView {
  mode = $state<EditorMode>('preview');
  private lastOpenedKey: string | null = null;

  /** The document actions sit in the top strip or float over the bottom of a Markdown note. */
  actionBar = $derived(
    activeFileStore.activeTab?.kind === 'markdown' && !settingsStore.isOpen
      ? settingsStore.current.appearance.editorFloatingBarPosition
      : null
  );

  setMode = (mode: EditorMode): void => {
    this.mode = mode;
  };

  toggleMode = (): void => {
    if (!activeFileStore.activeTab) return;
    // The source view shows the stored text, which must hold the rich view's last edit first.
    flushPendingEdits();
    this.mode = this.mode === 'preview' ? 'source' : 'preview';
  };

  /**
   * Each newly active file starts in the view the settings ask for; the user switches freely
   * afterwards, and a later change of the setting leaves the open file as it is. Run in an effect.
   */
  followActiveFile = (): void => {
    const file = activeFileStore.activeFile;
    const key = file ? `${file.vaultId}::${file.relativePath}` : null;
    if (key === this.lastOpenedKey) return;
    this.lastOpenedKey = key;
    if (file) this.mode = untrack(() => settingsStore.current.editor.openInSourceMode) ? 'source' : 'preview';
  };

  /** The active buffer, the rich view's pending edit included. */
  exportActive = (): Promise<unknown> => {
    flushPendingEdits();
    return exportDocument(activeFileStore.content, activeFileStore.activeFile?.relativePath ?? null);
  };

  copyActive = (): void => {
    flushPendingEdits();
    void copyDocument(activeFileStore.content);
  };

  copyActivePath = (): unknown => copyFilePath(vaultsStore.activeVault, activeFileStore.activeFile?.relativePath ?? null);

  print = (): Promise<void> =>
    printActiveDocument({
      hasActiveFile: () => activeFileStore.activeTab !== null,
      closePalette: () => {},
      editorMode: () => this.mode,
      setEditorMode: this.setMode,
      themeFamily: effectiveThemeFamily,
      rendered: () => tick(),
      wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms))
    });

  /** Listens for the switch and print requests while the page lives. */
  install = (): (() => void) => {
    const stops = [bus.on('app:toggleEditorMode', () => this.toggleMode()), bus.on('app:requestPrint', () => void this.print())];
    return () => {
      for (const stop of stops) stop();
    };
  };
}

// The print request: switch to the rendered view, give it time to settle, then hand the page to
// the print dialog. A second request during a run is dropped.
import { t } from '$lib/i18n';
import { toast } from '$lib/stores/toast.svelte';
import { failureDetail } from '$lib/i18n/failures';
import { runPrint } from '$lib/documents/print';

export interface PrintDeps {
  hasActiveFile(): boolean;
  closePalette(): void;
  editorMode(): 'preview' | 'source';
  setEditorMode(mode: 'preview' | 'source'): void;
  themeFamily(): 'light' | 'dark';
  rendered(): Promise<void>;
  wait(ms: number): Promise<void>;
  print?: () => Promise<void>;
}

let printing = false;

export async function printActiveDocument(deps: PrintDeps): Promise<void> {
  if (!deps.hasActiveFile() || printing) return;
  printing = true;
  const root = document.documentElement;
  try {
    deps.closePalette();
    const wasSource = deps.editorMode() === 'source';
    deps.setEditorMode('preview');
    root.setAttribute('data-print-scheme', deps.themeFamily());
    await deps.rendered();
    await deps.wait(wasSource ? 400 : 220);
    await (deps.print ?? runPrint)();
  } catch (failure) {
    toast.error(t('page.toast.printFailed'), { details: failureDetail(failure) });
  } finally {
    root.removeAttribute('data-print-scheme');
    printing = false;
  }
}

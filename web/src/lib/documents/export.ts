// Exporting a Markdown text to a file the user picks. The dialog title and the two toasts are
// French in both interface languages.
import { fileExport } from '$lib/bridge/api';
import { shellDialog } from '$lib/bridge/shell';
import { toast } from '$lib/stores/toast.svelte';
import { failureDetail } from '$lib/i18n/failures';

export type ExportResult = { canceled: true } | { canceled: false; path: string };

export function defaultExportFilename(relativePath?: string | null): string {
  const name = (relativePath ?? '').split('/').pop() ?? '';
  if (name === '') return 'untitled.md';
  return /\.(md|markdown)$/i.test(name) ? name : `${name}.md`;
}

export async function pickAndExportMarkdown(content: string, defaultFilename: string): Promise<ExportResult> {
  const path = await shellDialog.save({
    title: 'Exporter en Markdown',
    defaultPath: defaultFilename,
    filters: [{ name: 'Markdown', extensions: ['md', 'markdown'] }]
  });
  if (typeof path !== 'string' || path === '') return { canceled: true };
  await fileExport(content, path);
  return { canceled: false, path };
}

export async function runExportWithToast(content: string, defaultFilename: string): Promise<void> {
  try {
    const result = await pickAndExportMarkdown(content, defaultFilename);
    if (!result.canceled) toast.success('Fichier exporté', { details: result.path });
  } catch (failure) {
    toast.error('Export impossible', { details: failureDetail(failure) });
  }
}

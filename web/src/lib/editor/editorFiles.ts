// Build step: names, inside the built page, the files the editor needs (its component and the
// block editor library, with every script and style sheet they import), so that the page can fetch them all
// at once right after the first screen and run them later. The page's module carries a
// placeholder text that this replaces with the file names, comma separated, relative to the
// module's own file. Runs at build time only.
import path from 'node:path';
import type { Plugin } from 'vite';

/** The text the page's module carries until the build names the files. */
export const EDITOR_FILES_PLACEHOLDER = '__quivet_editor_files__';

/**
 * The modules the editor is loaded through, by the end of their path: its warm-up, which imports
 * the editor component, and the block editor library.
 */
const EDITOR_ENTRIES = ['/src/lib/components/editor/editorWarmUp.ts', '/src/lib/editor/library.ts'];

interface ChunkLike {
  type: 'chunk';
  fileName: string;
  code: string;
  imports: string[];
  moduleIds: string[];
  facadeModuleId: string | null;
  /** The style sheets the chunk brings (Vite's own record). */
  viteMetadata?: { importedCss?: Set<string> };
}

/**
 * Replaces the placeholder in every chunk of `bundle` that carries it with the files of the
 * editor's entries and all they import. Throws when an entry is in no chunk (the page
 * would otherwise fetch nothing ahead and nobody would notice).
 */
export function nameEditorFiles(bundle: Record<string, { type: string }>): void {
  const chunks = Object.values(bundle).filter((item): item is ChunkLike => item.type === 'chunk');
  const holders = chunks.filter((chunk) => chunk.code.includes(EDITOR_FILES_PLACEHOLDER));
  if (holders.length === 0) return;
  const files = new Set<string>();
  const add = (fileName: string) => {
    if (files.has(fileName)) return;
    files.add(fileName);
    const chunk = bundle[fileName] as ChunkLike | undefined;
    for (const imported of chunk?.imports ?? []) add(imported);
    for (const sheet of chunk?.viteMetadata?.importedCss ?? []) files.add(sheet);
  };
  for (const entry of EDITOR_ENTRIES) {
    // The entry's own chunk, else the chunk it was put in with other modules.
    const chunk =
      chunks.find((item) => item.facadeModuleId?.endsWith(entry)) ??
      chunks.find((item) => item.moduleIds.some((id) => id.endsWith(entry)));
    if (!chunk) throw new Error(`editorFiles: no chunk holds ${entry}`);
    add(chunk.fileName);
  }
  for (const holder of holders) {
    const from = path.posix.dirname(holder.fileName);
    const names = [...files].map((file) => {
      const relative = path.posix.relative(from, file);
      return relative.startsWith('.') ? relative : `./${relative}`;
    });
    holder.code = holder.code.replaceAll(EDITOR_FILES_PLACEHOLDER, names.join(','));
  }
}

export function editorFiles(): Plugin {
  return {
    name: 'quivet-editor-files',
    apply: 'build',
    generateBundle(_options, bundle) {
      // The server's build only prerenders the page: its modules fetch nothing.
      if (this.environment.config.consumer !== 'client') return;
      nameEditorFiles(bundle as unknown as Record<string, { type: string }>);
    }
  };
}

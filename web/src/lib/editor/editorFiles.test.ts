import { describe, expect, it } from 'vitest';
import { EDITOR_FILES_PLACEHOLDER, nameEditorFiles } from './editorFiles';

const chunk = (fileName: string, fields: { code?: string; imports?: string[]; modules?: string[]; facade?: string; css?: string[] } = {}) => ({
  type: 'chunk',
  fileName,
  code: fields.code ?? '',
  imports: fields.imports ?? [],
  moduleIds: fields.modules ?? [],
  facadeModuleId: fields.facade ?? null,
  viteMetadata: { importedCss: new Set(fields.css ?? []) }
});

function bundleOf(...chunks: ReturnType<typeof chunk>[]) {
  return Object.fromEntries(chunks.map((item) => [item.fileName, item]));
}

describe('naming the editor files in the built page', () => {
  it('names both entries with every file they import, once each, relative to the module that asks', () => {
    const bundle = bundleOf(
      chunk('_app/immutable/nodes/2.js', { code: `const files = "${EDITOR_FILES_PLACEHOLDER}";` }),
      // The editor's warm-up shares a chunk with other modules; the library has its own.
      chunk('_app/immutable/chunks/E.js', { modules: ['/w/src/lib/editor/Other.ts', '/w/src/lib/components/editor/editorWarmUp.ts'], imports: ['_app/immutable/chunks/P.js'], css: ['_app/immutable/assets/Editor.css'] }),
      chunk('_app/immutable/chunks/L.js', { facade: '/w/src/lib/editor/library.ts', imports: ['_app/immutable/chunks/P.js', '_app/immutable/chunks/Q.js'] }),
      chunk('_app/immutable/chunks/P.js', { imports: ['_app/immutable/chunks/Q.js'] }),
      chunk('_app/immutable/chunks/Q.js'),
      chunk('_app/immutable/chunks/Unrelated.js')
    );
    nameEditorFiles(bundle);
    const code = (bundle['_app/immutable/nodes/2.js'] as { code: string }).code;
    expect(code).toBe('const files = "../chunks/E.js,../chunks/P.js,../chunks/Q.js,../assets/Editor.css,../chunks/L.js";');
  });

  it('leaves a bundle without the placeholder alone, and fails the build when an entry is in no chunk', () => {
    const untouched = bundleOf(chunk('a.js', { code: 'x' }));
    nameEditorFiles(untouched);
    expect((untouched['a.js'] as { code: string }).code).toBe('x');
    const missing = bundleOf(chunk('a.js', { code: EDITOR_FILES_PLACEHOLDER }), chunk('L.js', { facade: '/w/src/lib/editor/library.ts' }));
    expect(() => nameEditorFiles(missing)).toThrow(/editorWarmUp/);
  });
});

// A file's kind and highlighting language, decided from its name alone; either separator counts.

export type FileKind = 'markdown' | 'text' | 'image' | 'binary';

export const MARKDOWN_EXTENSIONS = ['.md', '.markdown', '.mdx'] as const;

/**
 * Markdown notes larger than this open as the "too large" placeholder instead of in the editor.
 * The large-note benchmark (bench/editor) takes seconds per megabyte to make a note editable, and
 * a 200 MB note grew the web process past 10 GB, so the bound sits at 10 MiB, the size up to which
 * other text files are shown too.
 */
export const MAX_MARKDOWN_BYTES = 10 * 1024 * 1024;

const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'avif', 'bmp', 'ico', 'svg']);

const TEXT_EXTENSIONS = new Set(
  (
    'txt json jsonc ts tsx js jsx mjs cjs css scss less html htm xml yaml yml toml ini conf env ' +
    'properties sql sh bash zsh fish py rb php rs go java kt c h cpp hpp cc cs swift lua r pl dart ' +
    'vue svelte gradle diff patch csv tsv log lock'
  ).split(' ')
);

const TEXT_NAMES = new Set([
  'dockerfile',
  'makefile',
  'license',
  'readme',
  '.gitignore',
  '.gitattributes',
  '.npmrc',
  '.editorconfig',
  '.env',
  '.prettierrc',
  '.eslintrc'
]);

const LANGUAGES: Record<string, string> = {};
for (const [language, extensions] of Object.entries({
  javascript: 'ts tsx js jsx mjs cjs',
  json: 'json jsonc',
  html: 'html htm',
  xml: 'xml',
  css: 'css scss less',
  python: 'py',
  rust: 'rs',
  go: 'go',
  java: 'java',
  cpp: 'c h cpp hpp cc cs',
  php: 'php',
  sql: 'sql',
  yaml: 'yaml yml',
  shell: 'sh bash zsh'
})) {
  for (const extension of extensions.split(' ')) LANGUAGES[extension] = language;
}

function baseName(path: string): string {
  const normal = path.replace(/\\/g, '/');
  return normal.slice(normal.lastIndexOf('/') + 1);
}

export function isMarkdownFile(path: string): boolean {
  const lower = path.toLowerCase();
  return MARKDOWN_EXTENSIONS.some((extension) => lower.endsWith(extension));
}

/** The lower-cased text after the base name's last ".", unless that "." starts the name. */
export function getExtension(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function classifyFile(path: string): FileKind {
  if (isMarkdownFile(path)) return 'markdown';
  if (TEXT_NAMES.has(baseName(path).toLowerCase())) return 'text';
  const extension = getExtension(path);
  if (IMAGE_EXTENSIONS.has(extension)) return 'image';
  if (TEXT_EXTENSIONS.has(extension)) return 'text';
  return 'binary';
}

/** The highlighting language of the path's extension, or null for plain text. */
export function languageForPath(path: string): string | null {
  return LANGUAGES[getExtension(path)] ?? null;
}

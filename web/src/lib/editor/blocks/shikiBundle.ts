// The highlighter's bundle: only the grammars of the code-block languages and the two GitHub
// themes, each its own chunk, matched by Shiki's JavaScript regular-expression engine (no
// WebAssembly). Imported on first use only, so none of it is part of the interface's start-up.
import { createBundledHighlighter } from 'shiki/core';
import { createJavaScriptRegexEngine } from 'shiki/engine/javascript';
import type { ColorScheme } from '../schema';

/** Table key to grammar; the grammars answer to their own aliases once loaded (ts, js, sh, ...). */
const grammars = {
  typescript: () => import('@shikijs/langs/typescript'),
  tsx: () => import('@shikijs/langs/tsx'),
  javascript: () => import('@shikijs/langs/javascript'),
  jsx: () => import('@shikijs/langs/jsx'),
  json: () => import('@shikijs/langs/json'),
  html: () => import('@shikijs/langs/html'),
  css: () => import('@shikijs/langs/css'),
  scss: () => import('@shikijs/langs/scss'),
  bash: () => import('@shikijs/langs/shellscript'),
  python: () => import('@shikijs/langs/python'),
  rust: () => import('@shikijs/langs/rust'),
  go: () => import('@shikijs/langs/go'),
  java: () => import('@shikijs/langs/java'),
  c: () => import('@shikijs/langs/c'),
  cpp: () => import('@shikijs/langs/cpp'),
  csharp: () => import('@shikijs/langs/csharp'),
  ruby: () => import('@shikijs/langs/ruby'),
  php: () => import('@shikijs/langs/php'),
  sql: () => import('@shikijs/langs/sql'),
  yaml: () => import('@shikijs/langs/yaml'),
  toml: () => import('@shikijs/langs/toml'),
  markdown: () => import('@shikijs/langs/markdown'),
  diff: () => import('@shikijs/langs/diff'),
  dockerfile: () => import('@shikijs/langs/docker')
};

const themes = {
  'github-light': () => import('@shikijs/themes/github-light'),
  'github-dark': () => import('@shikijs/themes/github-dark')
};

/** Names a fence may carry that the grammars do not answer to themselves. */
const LANGUAGE_ALIASES: Record<string, string> = {
  golang: 'go',
  docker: 'dockerfile',
  shell: 'bash',
  sh: 'bash',
  zsh: 'bash'
};

const createBundled = createBundledHighlighter({
  langs: grammars,
  themes,
  engine: () => createJavaScriptRegexEngine()
});

export const BUNDLED_GRAMMARS = Object.keys(grammars);

/**
 * Shiki gives up on a line after 500 ms and leaves its rest as one token. The first lines in a
 * language also pay for building that grammar's expressions, which on a busy machine takes
 * longer than that, so a block could stay half-coloured until it was edited.
 */
const LINE_TIME_LIMIT_MS = 5000;

/** A highlighter with both themes, the scheme's own first, and no grammar loaded yet. */
export async function createQuivetHighlighter(scheme: ColorScheme) {
  const highlighter = await createBundled({
    themes: scheme === 'dark' ? ['github-dark', 'github-light'] : ['github-light', 'github-dark'],
    langs: [],
    langAlias: LANGUAGE_ALIASES
  });
  const codeToTokens: typeof highlighter.codeToTokens = (code, options) =>
    highlighter.codeToTokens(code, { tokenizeTimeLimit: LINE_TIME_LIMIT_MS, ...options });
  return { ...highlighter, codeToTokens };
}

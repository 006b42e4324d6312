// The languages a code block offers, in the order the picker lists them. The key is what a block
// stores and what its fence carries; an alias typed in a fence is kept as typed and resolved
// here whenever the block is shown or highlighted.

export interface CodeLanguage {
  name: string;
  aliases: string[];
}

export const SUPPORTED_LANGUAGES: Record<string, CodeLanguage> = {
  text: { name: 'Plain Text', aliases: ['plain', 'txt'] },
  typescript: { name: 'TypeScript', aliases: ['ts'] },
  tsx: { name: 'TSX', aliases: [] },
  javascript: { name: 'JavaScript', aliases: ['js'] },
  jsx: { name: 'JSX', aliases: [] },
  json: { name: 'JSON', aliases: [] },
  html: { name: 'HTML', aliases: [] },
  css: { name: 'CSS', aliases: [] },
  scss: { name: 'SCSS', aliases: [] },
  bash: { name: 'Bash', aliases: ['sh', 'shell', 'zsh'] },
  python: { name: 'Python', aliases: ['py'] },
  rust: { name: 'Rust', aliases: ['rs'] },
  go: { name: 'Go', aliases: ['golang'] },
  java: { name: 'Java', aliases: [] },
  c: { name: 'C', aliases: [] },
  cpp: { name: 'C++', aliases: ['c++'] },
  csharp: { name: 'C#', aliases: ['cs', 'c#'] },
  ruby: { name: 'Ruby', aliases: ['rb'] },
  php: { name: 'PHP', aliases: [] },
  sql: { name: 'SQL', aliases: [] },
  yaml: { name: 'YAML', aliases: ['yml'] },
  toml: { name: 'TOML', aliases: [] },
  markdown: { name: 'Markdown', aliases: ['md'] },
  diff: { name: 'Diff', aliases: [] },
  dockerfile: { name: 'Dockerfile', aliases: ['docker'] }
};

export const DEFAULT_LANGUAGE = 'text';

/** The table key for a stored language, matched by key or alias without regard to case; null when none. */
export function languageKey(language: string): string | null {
  const wanted = language.trim().toLowerCase();
  if (wanted === '') return null;
  for (const [key, { aliases }] of Object.entries(SUPPORTED_LANGUAGES)) {
    if (key === wanted || aliases.includes(wanted)) return key;
  }
  return null;
}

/** The grammar to highlight a stored language with; null for plain text and for languages outside the table. */
export function highlightLanguage(language: string): string | null {
  const key = languageKey(language);
  return key === null || key === DEFAULT_LANGUAGE ? null : key;
}

// The highlighting language of a file for the read-only code viewer, loaded on demand. A path
// whose language cannot be named, found or loaded is shown as plain text.
import type { LanguageSupport } from '@codemirror/language';
import { languageForPath } from '$lib/utils/fileType';

/** Our language ids, by the name the code editor's language data knows each language under. */
export const LANGUAGE_DATA_NAMES: Record<string, string> = {
  javascript: 'JavaScript',
  json: 'JSON',
  html: 'HTML',
  xml: 'XML',
  css: 'CSS',
  python: 'Python',
  rust: 'Rust',
  go: 'Go',
  java: 'Java',
  cpp: 'C++',
  php: 'PHP',
  sql: 'SQL',
  yaml: 'YAML',
  shell: 'Shell'
};

/** The language-data name for a path, or null for plain text. */
export function languageDataName(path: string): string | null {
  const id = languageForPath(path);
  return id === null ? null : (LANGUAGE_DATA_NAMES[id] ?? null);
}

export async function resolveLanguage(path: string): Promise<LanguageSupport | null> {
  const name = languageDataName(path);
  if (name === null) return null;
  try {
    const { languages } = await import('@codemirror/language-data');
    const description = languages.find((language) => language.name === name);
    return description ? await description.load() : null;
  } catch {
    return null;
  }
}

// Word, character and token counts of a Markdown buffer, cheap enough to run on every edit.
// Lengths are UTF-16 code units, as the editor counts them.

export interface DocumentStats {
  words: number;
  characters: number;
  tokens: number;
  readingMinutes: number;
}

const LINE_MARKER = /(^|[\n\r\u2028\u2029])[ \t]*(?:[-*+] \[[ xX]\]|[#>*+-]+|\d+\.)[ \t]+/g;
const INLINE_LINK = /\[([^\]]+)\]\([^)]+\)/g;

export function stripMarkdownNoise(text: string): string {
  let out = text;
  if (out.startsWith('---\n')) {
    const end = out.indexOf('\n---', 4);
    if (end !== -1) out = out.slice(end + 4);
  }
  out = out.split('```').join('');
  out = out.replace(LINE_MARKER, '$1');
  out = out.replace(INLINE_LINK, '$1');
  out = out.replace(/`/g, '');
  out = out.replace(/\*\*|__|\*|_/g, '');
  return out;
}

export function countWords(text: string): number {
  const trimmed = stripMarkdownNoise(text).trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/).length;
}

export function countCharacters(text: string): number {
  return text.length;
}

export function countTokens(text: string): number {
  return text.length === 0 ? 0 : Math.ceil(text.length / 4);
}

export function readingMinutes(words: number): number {
  return words <= 0 ? 0 : Math.max(1, Math.round(words / 200));
}

export function computeDocumentStats(text: string): DocumentStats {
  const words = countWords(text);
  return {
    words,
    characters: countCharacters(text),
    tokens: countTokens(text),
    readingMinutes: readingMinutes(words)
  };
}

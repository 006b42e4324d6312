// Inline markup of help texts: `code` spans and **bold** spans, flat, nothing else.
export type InlineToken = { kind: 'text' | 'bold' | 'code'; text: string };

// Code first, so that asterisks inside code stay literal.
const SPAN = /`([^`]+)`|\*\*(.+?)\*\*/g;

export function parseInline(text: string): InlineToken[] {
  const tokens: InlineToken[] = [];
  let last = 0;
  for (const match of text.matchAll(SPAN)) {
    const at = match.index ?? 0;
    if (at > last) tokens.push({ kind: 'text', text: text.slice(last, at) });
    if (match[1] !== undefined) tokens.push({ kind: 'code', text: match[1] });
    else tokens.push({ kind: 'bold', text: match[2] });
    last = at + match[0].length;
  }
  if (last < text.length) tokens.push({ kind: 'text', text: text.slice(last) });
  return tokens;
}

/** The visible text: each token's text, joined with single spaces. */
export function stripInline(text: string): string {
  return parseInline(text)
    .map((token) => token.text.trim())
    .filter((piece) => piece !== '')
    .join(' ');
}

import { areaOffset } from './sourceText';

// Selecting a line of the source text area and scrolling it to about a third from the top. Long
// lines wrap, so the line's pixel top is measured on a hidden copy laid out like the text area.

export interface LineRange {
  line: number;
  start: number;
  end: number;
}

/** The character range of line `lineNumber` (clamped to the text's lines). */
export function lineRange(text: string, lineNumber: number): LineRange {
  const lines = text.split('\n');
  const line = Math.min(Math.max(1, Math.floor(lineNumber) || 1), lines.length);
  const before = lines.slice(0, line - 1).join('\n').length + (line > 1 ? 1 : 0);
  return { line, start: before, end: before + lines[line - 1].length };
}

/** Every property of a text area's style that decides where its characters fall on a line. */
export const TEXT_PLACEMENT = [
  'fontFamily',
  'fontSize',
  'fontWeight',
  'fontStyle',
  'fontFeatureSettings',
  'fontVariationSettings',
  'lineHeight',
  'letterSpacing',
  'wordSpacing',
  'tabSize',
  'whiteSpace',
  'wordBreak',
  'overflowWrap',
  'textTransform',
  'textIndent'
] as const;

/** The pixel top, inside the text area's content, of the character at `offset`. */
export function measureOffsetTop(textarea: HTMLTextAreaElement, offset: number): number {
  const style = getComputedStyle(textarea);
  const mirror = document.createElement('div');
  for (const property of TEXT_PLACEMENT) mirror.style[property] = style[property];
  const paddingX = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
  mirror.style.position = 'absolute';
  mirror.style.visibility = 'hidden';
  mirror.style.top = '0';
  mirror.style.left = '-99999px';
  mirror.style.boxSizing = 'content-box';
  mirror.style.padding = '0';
  mirror.style.width = `${Math.max(0, textarea.clientWidth - paddingX)}px`;
  if (!style.whiteSpace.startsWith('pre')) mirror.style.whiteSpace = 'pre-wrap';
  mirror.textContent = textarea.value.slice(0, offset);
  const marker = document.createElement('span');
  marker.textContent = '\u200b';
  mirror.append(marker);
  document.body.append(mirror);
  const top = marker.offsetTop;
  mirror.remove();
  return top + (parseFloat(style.paddingTop) || 0);
}

export function jumpToLine(textarea: HTMLTextAreaElement, text: string, lineNumber: number): void {
  const range = lineRange(text, lineNumber);
  // The area holds the text with LF line ends: a CRLF before the line is one character there.
  const start = areaOffset(text, range.start);
  const end = areaOffset(text, range.end);
  textarea.focus();
  textarea.setSelectionRange(start, end);
  const top = measureOffsetTop(textarea, start);
  textarea.scrollTop = Math.max(0, top - textarea.clientHeight / 3);
}

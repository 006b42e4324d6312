// Splits a shortcut text into key caps: "⌘⇧F" is ⌘, ⇧, F; " / " and "–" separate groups.
export type ShortcutPart = { kind: 'key'; text: string } | { kind: 'separator'; text: '/' | '–' };

const MODIFIERS = new Set(['⌘', '⇧', '⌥', '⌃']);

export function parseShortcut(keys: string): ShortcutPart[] {
  const parts: ShortcutPart[] = [];
  const pieces = keys.split(/( \/ |–)/);
  for (const piece of pieces) {
    if (piece === ' / ') {
      parts.push({ kind: 'separator', text: '/' });
      continue;
    }
    if (piece === '–') {
      parts.push({ kind: 'separator', text: '–' });
      continue;
    }
    const trimmed = piece.trim();
    if (trimmed === '') continue;
    const chars = [...trimmed];
    let index = 0;
    while (index < chars.length - 1 && MODIFIERS.has(chars[index])) parts.push({ kind: 'key', text: chars[index++] });
    parts.push({ kind: 'key', text: chars.slice(index).join('') });
  }
  return parts;
}

// The decisions behind the editor's menus that need no library and no page: which block type a
// selection shows, which slash items are offered, and where a floating surface goes on screen.

import type { MessageKey } from '$lib/i18n';

export type BlockTypeKey =
  | 'paragraph'
  | 'heading1'
  | 'heading2'
  | 'heading3'
  | 'bulletListItem'
  | 'numberedListItem'
  | 'checkListItem'
  | 'quote'
  | 'codeBlock'
  | 'mixed';

export type TransformType = 'paragraph' | 'heading' | 'bulletListItem' | 'numberedListItem' | 'checkListItem' | 'quote' | 'codeBlock';

export interface Transform {
  type: TransformType;
  level?: 1 | 2 | 3;
}

export interface Rect {
  top: number;
  left: number;
  bottom: number;
  right: number;
  width: number;
  height: number;
}

interface TypedBlock {
  type: string;
  props?: Record<string, unknown>;
}

const PLAIN_KEYS = new Set<BlockTypeKey>(['paragraph', 'bulletListItem', 'numberedListItem', 'checkListItem', 'quote', 'codeBlock']);

/** The key of one block, or null for a type the selector has no entry for (a level-4 heading, a table). */
export function blockKey(block: TypedBlock): BlockTypeKey | null {
  if (block.type === 'heading') {
    const level = Number(block.props?.level);
    return level === 1 || level === 2 || level === 3 ? (`heading${level}` as BlockTypeKey) : null;
  }
  return PLAIN_KEYS.has(block.type as BlockTypeKey) ? (block.type as BlockTypeKey) : null;
}

/** The type the selector shows for the covered blocks: one shared key, else mixed. */
export function selectionBlockType(blocks: readonly TypedBlock[]): BlockTypeKey {
  if (blocks.length === 0) return 'paragraph';
  const first = blockKey(blocks[0]);
  if (first === null) return 'mixed';
  return blocks.every((block) => blockKey(block) === first) ? first : 'mixed';
}

export function transformFor(key: Exclude<BlockTypeKey, 'mixed'>): Transform {
  if (key === 'heading1') return { type: 'heading', level: 1 };
  if (key === 'heading2') return { type: 'heading', level: 2 };
  if (key === 'heading3') return { type: 'heading', level: 3 };
  return { type: key };
}

/** The update that turns a block into `transform`'s type. */
export function transformUpdate(transform: Transform): { type: TransformType; props?: { level: number } } {
  return transform.level ? { type: transform.type, props: { level: transform.level } } : { type: transform.type };
}

/** Catalogue key of each type's label. */
export const BLOCK_TYPE_LABELS: Record<BlockTypeKey, MessageKey> = {
  paragraph: 'blockType.paragraph',
  heading1: 'blockType.heading1',
  heading2: 'blockType.heading2',
  heading3: 'blockType.heading3',
  bulletListItem: 'blockType.bulletList',
  numberedListItem: 'blockType.numberedList',
  checkListItem: 'blockType.taskList',
  quote: 'blockType.quote',
  codeBlock: 'blockType.codeBlock',
  mixed: 'blockType.mixed'
};

/** The type selector's entries, in groups. */
export const SELECTOR_GROUPS: ReadonlyArray<ReadonlyArray<Exclude<BlockTypeKey, 'mixed'>>> = [
  ['paragraph', 'heading1', 'heading2', 'heading3'],
  ['bulletListItem', 'numberedListItem', 'checkListItem'],
  ['quote', 'codeBlock']
];

export interface SuggestionLike {
  key: string;
  title: string;
  aliases?: readonly string[];
  group?: string;
}

/**
 * Library items the slash menu never offers: the upload items (the editor inserts images its own
 * way and has no video, audio or file blocks) and the emoji item, whose picker does not exist
 * and which would only leave a ":" in the text.
 */
export const REMOVED_SLASH_KEYS = new Set(['image', 'video', 'audio', 'file', 'emoji']);

export function offeredSlashItems<T extends SuggestionLike>(libraryItems: readonly T[], ownItems: readonly T[]): T[] {
  return [...libraryItems.filter((item) => !REMOVED_SLASH_KEYS.has(item.key)), ...ownItems];
}

/** Items in groups, each group where its label first occurs, items in list order inside it. */
export function groupItems<T extends SuggestionLike>(items: readonly T[]): Array<{ group: string; items: Array<{ item: T; index: number }> }> {
  const groups: Array<{ group: string; items: Array<{ item: T; index: number }> }> = [];
  items.forEach((item, index) => {
    const name = item.group ?? '';
    let group = groups.find((entry) => entry.group === name);
    if (!group) {
      group = { group: name, items: [] };
      groups.push(group);
    }
    group.items.push({ item, index });
  });
  return groups;
}

export const EDGE = 8;

/**
 * The slash menu's top and left: below the typed text when the measured menu fits, else above
 * it, else as low as fits; never above `window.top` (the bottom of the window's top bar) nor past
 * the window's right edge.
 */
export function placeSlashMenu(
  reference: Rect,
  menu: { width: number; height: number } | null,
  window: { width: number; height: number; top?: number }
): { top: number; left: number } {
  const highest = (window.top ?? 0) + EDGE;
  let top = reference.bottom + 4;
  if (menu) {
    if (reference.bottom + 4 + menu.height > window.height - EDGE) {
      if (reference.top - 4 - menu.height >= highest) top = reference.top - 4 - menu.height;
      else top = Math.max(highest, window.height - menu.height - EDGE);
    }
  }
  let left = reference.left;
  const width = menu?.width ?? 0;
  if (left + width > window.width - EDGE) left = Math.max(EDGE, window.width - width - EDGE);
  return { top, left };
}

/**
 * The formatting toolbar sits 8 px above the selection, or 8 px below when that would come too
 * close to `top` (the bottom of the window's top bar).
 */
export function placeToolbar(reference: Rect, height: number | null, top = 0): { top: number; left: number } {
  const measured = height ?? 32;
  const above = reference.top - 8 - measured;
  return { top: above < top + EDGE ? reference.bottom + 8 : above, left: reference.left };
}

/**
 * The table handles' row and column: a state without an index (the pointer went to a "+"
 * button) keeps the last known one of the same table; another table starts afresh.
 */
export function rememberCell(
  previous: { blockId: string; row: number | undefined; col: number | undefined } | null,
  blockId: string,
  row: number | undefined,
  col: number | undefined
): { blockId: string; row: number | undefined; col: number | undefined } {
  const same = previous?.blockId === blockId;
  return {
    blockId,
    row: row ?? (same ? previous.row : undefined),
    col: col ?? (same ? previous.col : undefined)
  };
}

/** The key that opens the link toolbar with its address field focused: Ctrl+Shift+K, Cmd+Shift+K on a Mac. */
export function isLinkShortcut(event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>): boolean {
  const command = (event.ctrlKey || event.metaKey) && !(event.ctrlKey && event.metaKey);
  return command && event.shiftKey && !event.altKey && (event.code === 'KeyK' || event.key.toLowerCase() === 'k');
}

export function toRect(value: { top: number; left: number; bottom: number; right: number; width?: number; height?: number } | null | undefined): Rect | null {
  if (!value) return null;
  return {
    top: value.top,
    left: value.left,
    bottom: value.bottom,
    right: value.right,
    width: value.width ?? value.right - value.left,
    height: value.height ?? value.bottom - value.top
  };
}

import type { Component } from 'svelte';

export type MenuItem =
  | { kind: 'separator' }
  | { kind: 'header'; label: string }
  | {
      kind?: 'action';
      label: string;
      icon?: Component<{ size?: number }>;
      onClick: () => void;
      danger?: boolean;
      disabled?: boolean;
    };

export const MENU_MARGIN = 8;

/** Where a menu of the given size opens so that it stays inside the window. */
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  windowWidth: number,
  windowHeight: number
): { left: number; top: number } {
  let top = y;
  if (y + height > windowHeight - MENU_MARGIN) {
    top = y - height < MENU_MARGIN ? MENU_MARGIN : y - height;
    // Opened in the bottom margin itself: still kept the margin away from the bottom edge.
    top = Math.max(MENU_MARGIN, Math.min(top, windowHeight - height - MENU_MARGIN));
  }
  let left = x;
  if (x + width > windowWidth - MENU_MARGIN) left = windowWidth - width - MENU_MARGIN;
  if (left < MENU_MARGIN) left = MENU_MARGIN;
  return { left, top };
}

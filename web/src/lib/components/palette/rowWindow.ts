// Which rows of a long list of equal rows to draw, and where to scroll to show one of them,
// worked out from the row height alone so that nothing has to be measured on a key.

/** Every file row's height in pixels (the rows' style sets the same). */
export const ROW_HEIGHT = 32;
/** Rows drawn beyond each edge of the list's box, so a short scroll shows drawn rows. */
export const MARGIN_ROWS = 6;
/** Rows the list scrolls over at first, and more at a time as its end comes near. */
export const PAGE_ROWS = 100;
/** The list's height until it is known: the palette's largest. */
export const VIEWPORT_GUESS = 480;

export interface RowWindow {
  first: number;
  /** One past the last row drawn. */
  end: number;
}

/** The rows to draw for `count` rows when the list shows `viewport` pixels from `offset` down. */
export function rowWindow(count: number, offset: number, viewport: number, rowHeight = ROW_HEIGHT): RowWindow {
  const first = Math.max(0, Math.floor(offset / rowHeight) - MARGIN_ROWS);
  const end = Math.min(count, Math.ceil((offset + viewport) / rowHeight) + MARGIN_ROWS);
  return { first: Math.min(first, end), end };
}

/**
 * The scroll position that shows row `index` whole by the least move from `scrollTop`, for a box
 * of `viewport` pixels whose rows start `inset` pixels from its top (its padding).
 */
export function scrollToShow(index: number, scrollTop: number, viewport: number, inset: number, rowHeight = ROW_HEIGHT): number {
  const top = inset + index * rowHeight;
  const bottom = top + rowHeight;
  if (top < scrollTop) return index === 0 ? 0 : top;
  if (bottom > scrollTop + viewport) return bottom - viewport;
  return scrollTop;
}

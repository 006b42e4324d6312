// Colour conversions, contrast and the placement of the colour picker: pure helpers of the theme
// editor and the theme cards.

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

export interface Hsva {
  h: number;
  s: number;
  v: number;
  a: number;
}

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

/** "#rrggbb" or "#rrggbbaa" from 3, 4, 6 or 8 hex digits with an optional "#"; else null. */
export function normalizeHex(text: string): string | null {
  let body = text.trim();
  if (body.startsWith('#')) body = body.slice(1);
  body = body.toLowerCase();
  if (!/^[0-9a-f]+$/.test(body)) return null;
  if (body.length === 3 || body.length === 4) body = [...body].map((digit) => digit + digit).join('');
  if (body.length !== 6 && body.length !== 8) return null;
  return `#${body}`;
}

export function hexToRgba(text: string): Rgba | null {
  const hex = normalizeHex(text);
  if (!hex) return null;
  const byte = (at: number) => parseInt(hex.slice(at, at + 2), 16);
  return { r: byte(1), g: byte(3), b: byte(5), a: hex.length === 9 ? byte(7) / 255 : 1 };
}

export function rgbaToHex({ r, g, b, a }: Rgba): string {
  const byte = (value: number) => clamp(Math.round(value), 0, 255).toString(16).padStart(2, '0');
  const base = `#${byte(r)}${byte(g)}${byte(b)}`;
  return a >= 1 ? base : base + byte(a * 255);
}

export function rgbToHsv({ r, g, b, a }: Rgba): Hsva {
  const rn = r / 255;
  const gn = g / 255;
  const bn = b / 255;
  const max = Math.max(rn, gn, bn);
  const min = Math.min(rn, gn, bn);
  const delta = max - min;
  let h = 0;
  if (delta > 0) {
    if (max === rn) h = 60 * (((gn - bn) / delta) % 6);
    else if (max === gn) h = 60 * ((bn - rn) / delta + 2);
    else h = 60 * ((rn - gn) / delta + 4);
  }
  h = ((h % 360) + 360) % 360;
  return { h, s: max === 0 ? 0 : delta / max, v: max, a: clamp(a, 0, 1) };
}

export function hsvToRgb({ h, s, v, a }: Hsva): Rgba {
  const hue = ((h % 360) + 360) % 360;
  const c = v * s;
  const x = c * (1 - Math.abs(((hue / 60) % 2) - 1));
  const m = v - c;
  const [r, g, b] =
    hue < 60 ? [c, x, 0] : hue < 120 ? [x, c, 0] : hue < 180 ? [0, c, x] : hue < 240 ? [0, x, c] : hue < 300 ? [x, 0, c] : [c, 0, x];
  return {
    r: Math.round((r + m) * 255),
    g: Math.round((g + m) * 255),
    b: Math.round((b + m) * 255),
    a: clamp(a, 0, 1)
  };
}

export function hexToHsv(text: string): Hsva | null {
  const rgba = hexToRgba(text);
  return rgba ? rgbToHsv(rgba) : null;
}

export function hsvToHex(hsva: Hsva): string {
  return rgbaToHex(hsvToRgb(hsva));
}

/** WCAG relative luminance of "#rgb" or "#rrggbb" (the "#" optional); null for anything else. */
export function relativeLuminance(text: string): number | null {
  let body = text.trim();
  if (body.startsWith('#')) body = body.slice(1);
  if (!/^(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(body)) return null;
  if (body.length === 3) body = [...body].map((digit) => digit + digit).join('');
  const channel = (at: number) => {
    const c = parseInt(body.slice(at, at + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
}

export function contrastRatio(a: string, b: string): number | null {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  if (la === null || lb === null) return null;
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export const meetsAA = (ratio: number, large = false): boolean => ratio >= (large ? 3 : 4.5);

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * Where a popup of the given size opens beside its anchor: to the left when it fits, else to
 * the right, else at the margin; aligned with the anchor's top, or its bottom near the window's
 * bottom, and kept inside the window.
 */
export function computePopupPosition(
  anchor: Box,
  popup: { width: number; height: number },
  viewport: { width: number; height: number },
  gap = 8,
  margin = 8
): { left: number; top: number } {
  let left = anchor.left - popup.width - gap;
  if (left < margin) {
    const right = anchor.right + gap;
    left = right + popup.width <= viewport.width - margin ? right : margin;
  }
  let top = anchor.top;
  if (top + popup.height > viewport.height - margin) top = anchor.bottom - popup.height;
  top = clamp(top, margin, Math.max(margin, viewport.height - popup.height - margin));
  return { left, top };
}

// The rules shared by the views that create and show themes: the id and name of a copy, and the
// four colour chips of a theme card.
import { MAX_THEME_NAME_LENGTH, type ThemeFile } from './format';
import { relativeLuminance } from './color';

/** "<id>-copy", or "<id>-copy-N" with the smallest free N from 2. */
export function copyId(sourceId: string, isTaken: (id: string) => boolean): string {
  const base = `${sourceId}-copy`;
  if (!isTaken(base)) return base;
  for (let n = 2; ; n += 1) {
    const candidate = `${base}-${n}`;
    if (!isTaken(candidate)) return candidate;
  }
}

const COPY_SUFFIX = ' copy';

/**
 * "<name> copy", the name shortened (whole characters, trailing spaces dropped) when the two
 * would pass the longest name a theme file may have: a copy that would not load is no copy.
 */
export function copyName(name: string): string {
  let base = [...name];
  while (base.join('').length + COPY_SUFFIX.length > MAX_THEME_NAME_LENGTH) base = base.slice(0, -1);
  const kept = base.join('').trimEnd();
  return kept === '' ? COPY_SUFFIX.trim() : `${kept}${COPY_SUFFIX}`;
}

/** The source's file with only its id and name replaced. */
export function makeCopy(source: ThemeFile, isTaken: (id: string) => boolean): ThemeFile {
  const copy = JSON.parse(JSON.stringify(source)) as ThemeFile;
  copy.id = copyId(source.id, isTaken);
  copy.name = copyName(source.name);
  return copy;
}

export { themeJson } from './format';

const CHIP_ORDER = ['accent', 'bg', 'text-primary', 'text-body', 'surface-strong', 'surface-active', 'border-strong', 'border'];

/** Three colours darkest first, then the accent. */
export function cardChips(theme: ThemeFile): string[] {
  const colors = (theme.colors ?? {}) as Record<string, string | undefined>;
  const taken: string[] = [];
  for (const token of CHIP_ORDER) {
    const value = colors[token];
    if (typeof value !== 'string') continue;
    if (taken.some((seen) => seen.trim().toLowerCase() === value.trim().toLowerCase())) continue;
    taken.push(value);
    if (taken.length === 4) break;
  }
  const accent = colors.accent ?? taken[0] ?? 'transparent';
  while (taken.length < 4) taken.push(accent);
  const others = taken.filter((value) => value.toLowerCase() !== accent.toLowerCase()).slice(0, 3);
  while (others.length < 3) others.push(accent);
  others.sort((a, b) => (relativeLuminance(a) ?? 0) - (relativeLuminance(b) ?? 0));
  return [...others, accent];
}

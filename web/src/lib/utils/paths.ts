/** Joins path parts with "/", dropping empty parts and the slashes at each seam. */
export function joinPath(...parts: string[]): string {
  const kept = parts.filter((part) => part !== '');
  return kept
    .map((part, index) => {
      let p = part;
      if (index > 0) p = p.replace(/^\/+/, '');
      if (index < kept.length - 1) p = p.replace(/\/+$/, '');
      return p;
    })
    .filter((part) => part !== '')
    .join('/');
}

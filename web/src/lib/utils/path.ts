// Vault-relative paths use "/" only; `getBaseName` reads operating-system paths and so also
// splits at "\". None of these fail for any text.

/** Joins path parts with "/": empty parts dropped, one "/" at each seam, a leading "/" kept. */
export function joinPath(...parts: string[]): string {
  const kept = parts.filter((part) => part !== '');
  return kept
    .map((part, index) => (index === 0 ? part.replace(/\/+$/, '') : part.replace(/^\/+|\/+$/g, '')))
    .filter((part) => part !== '')
    .join('/');
}

export function getParentPath(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash === -1 ? '' : path.slice(0, slash);
}

/** The name after the last "/"; a "\" may be part of a file name on other systems. */
export function getFileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** The last name of an operating-system path; a drive root such as "C:\" gives "C:". */
export function getBaseName(absolutePath: string): string {
  const trimmed = absolutePath.replace(/[/\\]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return trimmed.slice(cut + 1);
}

export function getFileNameWithoutExt(path: string): string {
  const name = getFileName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

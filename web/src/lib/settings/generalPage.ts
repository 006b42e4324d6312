// Rules of the General page that are more than a copy of a value.

export const DEFAULT_ASSETS_DIR = 'assets';

/**
 * The images folder as typed, made into one folder name: it can be neither absolute nor climb
 * out of the folder it sits in, because separators and leading dots are taken out. Nothing left
 * means the default name.
 */
export function cleanAssetsDir(typed: string): string {
  const cleaned = typed
    .trim()
    .replace(/[/\\]/g, '')
    .replace(/^\.+/, '')
    .trim();
  return cleaned === '' ? DEFAULT_ASSETS_DIR : cleaned;
}

// What the rich view shows for an image destination. The web view cannot load a file path, so a
// vault image is read through the native side and shown as a data URL, kept for the life of the
// interface. Entries are keyed on the vault path in its normal form, so that "a/../img.png" and
// "img.png" share one entry and evicting after a rewrite always reaches the one on screen.
import { fileReadBase64 } from '$lib/bridge/api';
import { assetVaultPath, isVaultRelativeAsset, mediaTypeForPath, normalizeVaultPath } from './assets';

const cache = new Map<string, Promise<string>>();

function keyOf(vaultId: string, normalPath: string): string {
  return `${vaultId}::${normalPath}`;
}

/**
 * The url to display for `url` written in the note at `notePath`: unchanged when it is not a
 * vault file, else the file's data URL. Rejects when the file cannot be read; the next call then
 * reads it again.
 */
export function resolveAssetUrl(vaultId: string, notePath: string, url: string): Promise<string> {
  if (!isVaultRelativeAsset(url)) return Promise.resolve(url);
  const vaultPath = normalizeVaultPath(assetVaultPath(notePath, url));
  if (vaultPath === null || vaultPath === '') return Promise.reject(new Error('Path outside vault'));
  const key = keyOf(vaultId, vaultPath);
  const cached = cache.get(key);
  if (cached) return cached;
  const pending = fileReadBase64(vaultId, vaultPath).then((base64) => `data:${mediaTypeForPath(vaultPath)};base64,${base64}`);
  cache.set(key, pending);
  pending.catch(() => {
    // Only the entry of this read goes: an eviction and a newer read may have replaced it.
    if (cache.get(key) === pending) cache.delete(key);
  });
  return pending;
}

/** Forgets the data URL of the file at `vaultPath`, written in any spelling of it. */
export function evictAsset(vaultId: string, vaultPath: string): void {
  const normalPath = normalizeVaultPath(vaultPath);
  if (normalPath !== null) cache.delete(keyOf(vaultId, normalPath));
}

/** Whether a data URL of that file is held (for tests and diagnostics). */
export function isAssetCached(vaultId: string, vaultPath: string): boolean {
  const normalPath = normalizeVaultPath(vaultPath);
  return normalPath !== null && cache.has(keyOf(vaultId, normalPath));
}

const PLACEHOLDER_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" width="220" height="140" viewBox="0 0 220 140">' +
  '<rect x="2" y="2" width="216" height="136" rx="10" ry="10" fill="#8883" stroke="#8886" stroke-width="2" stroke-dasharray="6 5"/>' +
  '<circle cx="70" cy="48" r="10" fill="none" stroke="#8889" stroke-width="3"/>' +
  '<polyline points="30,110 72,70 98,94 122,74 150,110" fill="none" stroke="#8889" stroke-width="3" stroke-linejoin="round" stroke-linecap="round"/>' +
  '<path d="M168 50 L192 74 M192 50 L168 74" stroke="#c0533f" stroke-width="3.5" stroke-linecap="round"/>' +
  '</svg>';

/** A dashed frame with a mountain, a sun and a red cross: an image that could not be read. */
export const MISSING_IMAGE_PLACEHOLDER = `data:image/svg+xml;utf8,${encodeURIComponent(PLACEHOLDER_SVG)}`;

/** `resolveAssetUrl` that never rejects: an unreadable image shows the placeholder. */
export function displayAssetUrl(vaultId: string, notePath: string, url: string): Promise<string> {
  return resolveAssetUrl(vaultId, notePath, url).catch(() => MISSING_IMAGE_PLACEHOLDER);
}

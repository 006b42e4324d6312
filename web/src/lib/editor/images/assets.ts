// Image files of the vault as the rich view sees them: which files are images, how a pasted or
// picked file is named, where its copy goes, and which vault file a note's image destination
// names. Pure functions, no native calls.
//
// Rules:
// 1. A destination with a scheme, or starting with "/" or "//", is not a vault file; anything
//    else is a path relative to the note's folder.
// 2. A vault path is compared in its normal form, the one the native side resolves: both "/" and
//    "\" separate, empty and "." segments drop out, ".." removes the segment before it, and a
//    ".." with nothing to remove leaves the vault (no normal form).
// 3. Copies go into the assets folder beside the note ("sibling") or at the vault root
//    ("vaultRoot"); a blank folder name means "assets".
import type { FilesSettings } from '$lib/bridge/types';
import { cleanLinkPath, relativeLinkPath } from '$lib/links/mdLink';
import { getParentPath } from '$lib/utils/path';

export const IMAGE_EXTENSIONS: ReadonlySet<string> = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'avif', 'bmp', 'ico', 'svg']);

const MEDIA_TYPE_OF_EXTENSION: Readonly<Record<string, string>> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  avif: 'image/avif',
  bmp: 'image/bmp',
  ico: 'image/x-icon',
  svg: 'image/svg+xml'
};

const EXTENSION_OF_MEDIA_TYPE: Readonly<Record<string, string>> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/avif': 'avif',
  'image/bmp': 'bmp',
  'image/x-icon': 'ico',
  'image/svg+xml': 'svg'
};

const SCHEME = /^[a-zA-Z][a-zA-Z0-9+.-]*:/;

/** The lower-cased text after the name's last ".", unless that "." starts the name. */
function extensionOf(name: string): string {
  const base = name.slice(name.lastIndexOf('/') + 1);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : '';
}

export function mediaTypeForPath(path: string): string {
  return MEDIA_TYPE_OF_EXTENSION[extensionOf(path)] ?? 'application/octet-stream';
}

export function isImageFile(file: { name: string; type: string }): boolean {
  return (file.type ?? '').startsWith('image/') || IMAGE_EXTENSIONS.has(extensionOf(file.name ?? ''));
}

/** The name with an image extension added from the media type when it lacks one. */
export function ensureImageFileName(name: string, mediaType: string): string {
  if (IMAGE_EXTENSIONS.has(extensionOf(name))) return name;
  const extension = EXTENSION_OF_MEDIA_TYPE[(mediaType ?? '').toLowerCase()];
  if (!extension) return name;
  return `${name === '' ? 'image' : name}.${extension}`;
}

const BASE64_CHUNK = 32768;

/** Standard Base64 of the bytes, built in chunks so that a large picture never overflows the call stack. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let start = 0; start < bytes.length; start += BASE64_CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(start, start + BASE64_CHUNK));
  }
  return btoa(binary);
}

export function isVaultRelativeAsset(url: string): boolean {
  if (url === '' || SCHEME.test(url)) return false;
  return !url.startsWith('/');
}

/** The normal form of a vault-relative path, or null when it leaves the vault. */
export function normalizeVaultPath(path: string): string | null {
  if (/^[a-zA-Z]:/.test(path)) return null;
  const kept: string[] = [];
  for (const segment of path.split(/[/\\]/)) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (kept.length === 0) return null;
      kept.pop();
    } else {
      kept.push(segment);
    }
  }
  return kept.join('/');
}

/** The vault path an image destination of `notePath` names, as written (not yet normalised). */
export function assetVaultPath(notePath: string, url: string): string {
  const folder = getParentPath(notePath);
  const cleaned = cleanLinkPath(url);
  return folder === '' ? cleaned : `${folder}/${cleaned}`;
}

export interface AssetPlacement {
  /** The note path handed to the native writer: empty puts the folder at the vault root. */
  docRelativePath: string;
  assetsDir: string;
}

export function assetPlacement(files: Pick<FilesSettings, 'assetsDir' | 'assetsLocation'>, notePath: string): AssetPlacement {
  const assetsDir = (files.assetsDir ?? '').trim() || 'assets';
  return { docRelativePath: files.assetsLocation === 'vaultRoot' ? '' : notePath, assetsDir };
}

/** The destination written into the note for a file the native side wrote at `vaultPath`. */
export function assetHref(notePath: string, vaultPath: string): string {
  return relativeLinkPath(notePath, vaultPath);
}

interface BlockWithUrl {
  type?: unknown;
  props?: { url?: unknown };
  children?: unknown;
}

/** The non-empty urls of every image block at any depth. */
export function collectImageHrefs(blocks: readonly unknown[]): Set<string> {
  const hrefs = new Set<string>();
  const walk = (list: readonly unknown[]) => {
    for (const item of list) {
      const block = item as BlockWithUrl;
      const url = block.props?.url;
      if (block.type === 'image' && typeof url === 'string' && url !== '') hrefs.add(url);
      if (Array.isArray(block.children)) walk(block.children);
    }
  };
  walk(blocks);
  return hrefs;
}

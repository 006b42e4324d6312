// Path arithmetic for Markdown inline links between notes of one vault, and the rewriting of
// those links when a note moves. Pure functions over vault-relative paths ("/" separators).
//
// Rules:
// 1. A link's destination is relative to the folder of the note that holds it.
// 2. An internal note link has no scheme, does not start with "//" or "#", and names a file
//    ending in .md or .markdown (any case) once any anchor or query is set aside.
// 3. Rewriting a link to a moved note keeps what followed the path: its #anchor or ?query.
import { getFileName, getFileNameWithoutExt, getParentPath } from '$lib/utils/path';

const SCHEME = /^[a-zA-Z][a-zA-Z0-9+.-]*:/;

function segments(path: string): string[] {
  return path.split('/').filter((segment) => segment !== '');
}

/** The relative path from the folder of `fromNote` to `toPath`, without a leading "./". */
export function relativeLinkPath(fromNote: string, toPath: string): string {
  const from = segments(getParentPath(fromNote));
  const to = segments(toPath);
  let common = 0;
  while (common < from.length && common < to.length && from[common] === to[common]) common++;
  const parts = [...from.slice(common).map(() => '..'), ...to.slice(common)];
  if (parts.length === 0) return to[to.length - 1] ?? '';
  return parts.join('/');
}

/** The title when it has text, else the target's file name without its extension. */
export function linkText(title: string | null | undefined, targetPath: string): string {
  const trimmed = (title ?? '').trim();
  return trimmed !== '' ? trimmed : getFileNameWithoutExt(targetPath);
}

function writeDestination(path: string): string {
  return /[()\s]/.test(path) ? `<${path}>` : path;
}

export function buildMarkdownLink(text: string, path: string): string {
  return `[${text.replace(/]/g, '\\]')}](${writeDestination(path)})`;
}

/** Drops empty and "." segments; each ".." removes the one before it (none above the root). */
export function normalizeRelative(path: string): string {
  const out: string[] = [];
  for (const segment of path.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') out.pop();
    else out.push(segment);
  }
  return out.join('/');
}

function unwrapAngles(destination: string): string {
  const trimmed = destination.trim();
  return trimmed.startsWith('<') && trimmed.endsWith('>') ? trimmed.slice(1, -1) : trimmed;
}

/** Splits a destination (angle brackets removed) into its path and the "#..." or "?..." tail. */
export function splitLinkSuffix(destination: string): { path: string; suffix: string } {
  const bare = unwrapAngles(destination);
  const cut = bare.search(/[#?]/);
  return cut === -1 ? { path: bare, suffix: '' } : { path: bare.slice(0, cut), suffix: bare.slice(cut) };
}

/** The file-system path a destination names: no brackets, no anchor or query, decoded once. */
export function cleanLinkPath(destination: string): string {
  const { path } = splitLinkSuffix(destination);
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

export function resolveLinkTarget(notePath: string, destination: string): string {
  return normalizeRelative(`${getParentPath(notePath)}/${cleanLinkPath(destination)}`);
}

export function isInternalDocLink(href: string): boolean {
  if (href === '' || SCHEME.test(href) || href.startsWith('//') || href.startsWith('#')) return false;
  return /\.(md|markdown)$/i.test(splitLinkSuffix(href).path);
}

/** The vault paths an href may mean: from the note's folder first, then from the vault root. */
export function internalLinkCandidates(notePath: string, href: string): string[] {
  const cleaned = cleanLinkPath(href).replace(/^\/+/, '');
  const relative = normalizeRelative(`${getParentPath(notePath)}/${cleaned}`);
  const rooted = normalizeRelative(cleaned);
  return relative === rooted ? [relative] : [relative, rooted];
}

// "[text](destination)" not preceded by "!"; the destination is "<...>" or a run without
// white space or ")". A title after the destination, or a reference link, does not match.
const INLINE = /(!?)\[([^\]]*)\]\((<[^>]*>|[^)\s]+)\)/g;

type LinkMapper = (text: string, destination: string, isImage: boolean) => string | null | undefined;

function mapInline(markdown: string, includeImages: boolean, map: LinkMapper): string {
  return markdown.replace(INLINE, (whole, bang: string, text: string, destination: string) => {
    const isImage = bang === '!';
    if (isImage && !includeImages) return whole;
    const replaced = map(text, destination, isImage);
    return replaced ?? whole;
  });
}

/** Replaces each inline link (not an image) by the callback's text, or leaves it. */
export function mapMarkdownLinks(
  markdown: string,
  map: (text: string, destination: string) => string | null | undefined
): string {
  return mapInline(markdown, false, (text, destination) => map(text, destination));
}

/** Points the referrer's links to `oldTarget` at `newTarget`, keeping each anchor and query. */
export function rewriteReferencesTo(
  markdown: string,
  referrerPath: string,
  oldTarget: string,
  newTarget: string
): string {
  const target = normalizeRelative(oldTarget);
  return mapMarkdownLinks(markdown, (text, destination) => {
    if (resolveLinkTarget(referrerPath, destination) !== target) return null;
    const { suffix } = splitLinkSuffix(destination);
    return buildMarkdownLink(text, relativeLinkPath(referrerPath, newTarget) + suffix);
  });
}

/** A destination the vault can resolve: not empty, no anchor-only, no scheme, not absolute. */
function isInternalDestination(destination: string): boolean {
  const bare = unwrapAngles(destination);
  if (bare === '' || bare.startsWith('#') || bare.startsWith('/')) return false;
  return !SCHEME.test(bare);
}

/** Re-expresses a moved note's internal links and images from its new folder. */
export function rewriteOutgoingRefs(markdown: string, oldNotePath: string, newNotePath: string): string {
  if (getParentPath(oldNotePath) === getParentPath(newNotePath)) return markdown;
  return mapInline(markdown, true, (text, destination, isImage) => {
    if (!isInternalDestination(destination)) return null;
    const target = resolveLinkTarget(oldNotePath, destination);
    const { suffix } = splitLinkSuffix(destination);
    const link = buildMarkdownLink(text, relativeLinkPath(newNotePath, target) + suffix);
    return isImage ? `!${link}` : link;
  });
}

export interface NoteText {
  path: string;
  content: string;
}

export interface ReferrerCount {
  path: string;
  count: number;
}

export function findReferrers(notes: readonly NoteText[], target: string): ReferrerCount[] {
  const wanted = normalizeRelative(target);
  const out: ReferrerCount[] = [];
  for (const note of notes) {
    if (normalizeRelative(note.path) === wanted) continue;
    let count = 0;
    mapMarkdownLinks(note.content, (_text, destination) => {
      if (resolveLinkTarget(note.path, destination) === wanted) count++;
      return null;
    });
    if (count > 0) out.push({ path: note.path, count });
  }
  return out;
}

export function findFolderReferrers(notes: readonly NoteText[], folder: string): ReferrerCount[] {
  const wanted = normalizeRelative(folder);
  if (wanted === '') return [];
  const out: ReferrerCount[] = [];
  for (const note of notes) {
    let count = 0;
    mapInline(note.content, true, (_text, destination) => {
      if (!isInternalDestination(destination)) return null;
      const target = resolveLinkTarget(note.path, destination);
      if (target === wanted || target.startsWith(wanted + '/')) count++;
      return null;
    });
    if (count > 0) out.push({ path: note.path, count });
  }
  return out;
}

/** The text of the first level-1 heading, front matter skipped; null when there is none. */
export function extractH1(markdown: string): string | null {
  let lines = markdown.split('\n').map((line) => line.replace(/\r$/, ''));
  if (/^---\r?\n/.test(markdown)) {
    const close = lines.findIndex((line, index) => index > 0 && line.startsWith('---'));
    if (close !== -1) lines = lines.slice(close + 1);
  }
  for (const line of lines) {
    const match = /^#\s+(.*)$/.exec(line.trim());
    if (!match) continue;
    const title = match[1].replace(/[#\s]+$/, '').trim();
    if (title !== '') return title;
  }
  return null;
}

/** The file name a link to a note is searched by. */
export const searchWordFor = (path: string): string => getFileName(path);

// Path arithmetic for Markdown inline links between notes of one vault, and the rewriting of
// those links when a note moves. Pure functions over vault-relative paths ("/" separators).
//
// Rules:
// 1. A link's destination is relative to the folder of the note that holds it.
// 2. An internal note link has no scheme, does not start with "//" or "#", and names a file
//    ending in .md or .markdown (any case) once any anchor or query is set aside.
// 3. Rewriting a link to a moved note keeps what followed the path: its #anchor or ?query, and
//    its title.
// 4. Code is text, not links: nothing inside a fenced code block or an inline code span is
//    counted or rewritten.
// 5. A root-form destination ("/x.md") is read both ways a Ctrl+click tries it: from the note's
//    folder, then from the vault root; a rewrite keeps the form it matched by.
// 6. A moved or renamed note's link to itself keeps pointing at itself.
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

// "[text](destination)" or "[text](destination "title")"; the destination is "<...>" or a run
// without white space or ")". A reference link does not match.
const INLINE = /(!?)\[([^\]]*)\]\((<[^>]*>|[^)\s]+)(\s+(?:"[^"]*"|'[^']*'|\([^)]*\)))?\s*\)/g;

/** The [start, end) offsets of fenced code blocks and inline code spans. */
export function codeRanges(markdown: string): Array<[number, number]> {
  const ranges: Array<[number, number]> = [];
  const fence = /^ {0,3}(`{3,}|~{3,})[^\n]*$/gm;
  let open: { char: string; length: number; start: number } | null = null;
  for (let match = fence.exec(markdown); match; match = fence.exec(markdown)) {
    const run = match[1];
    if (!open) {
      // A backtick fence's info string may not hold a backtick.
      if (run[0] === '`' && match[0].slice(match[0].indexOf(run) + run.length).includes('`')) continue;
      open = { char: run[0], length: run.length, start: match.index };
    } else if (run[0] === open.char && run.length >= open.length && match[0].trim() === run) {
      ranges.push([open.start, match.index + match[0].length]);
      open = null;
    }
  }
  // An unclosed fence runs to the end of the text.
  if (open) ranges.push([open.start, markdown.length]);

  const inFence = (index: number) => ranges.some(([start, end]) => index >= start && index < end);
  const spans: Array<[number, number]> = [];
  const ticks = /`+/g;
  for (let match = ticks.exec(markdown); match; match = ticks.exec(markdown)) {
    if (inFence(match.index)) continue;
    const run = match[0];
    // The span closes at the next run of exactly as many backticks.
    const closer = new RegExp(`(?<!\`)${run}(?!\`)`, 'g');
    closer.lastIndex = match.index + run.length;
    const close = closer.exec(markdown);
    if (!close) continue;
    spans.push([match.index, close.index + run.length]);
    ticks.lastIndex = close.index + run.length;
  }
  return [...ranges, ...spans];
}

/** What a mapper answers for one link: a new destination (the text and title stay), or nothing. */
type LinkMapper = (text: string, destination: string, isImage: boolean) => string | null | undefined;

function mapInline(markdown: string, includeImages: boolean, map: LinkMapper): string {
  const code = codeRanges(markdown);
  const inCode = (index: number) => code.some(([start, end]) => index >= start && index < end);
  return markdown.replace(
    INLINE,
    (whole, bang: string, text: string, destination: string, title: string | undefined, offset: number) => {
      const isImage = bang === '!';
      if (isImage && !includeImages) return whole;
      if (inCode(offset)) return whole;
      const next = map(text, destination, isImage);
      if (next === null || next === undefined) return whole;
      return `${bang}${buildMarkdownLink(text, next).slice(0, -1)}${title ?? ''})`;
    }
  );
}

/** Calls `visit` for each inline link (images too when asked) outside code. */
function eachLink(markdown: string, includeImages: boolean, visit: (destination: string) => void): void {
  mapInline(markdown, includeImages, (_text, destination) => {
    visit(destination);
    return null;
  });
}

/** Replaces each inline link's destination (not an image's) by the callback's, or leaves it. */
export function mapMarkdownLinks(
  markdown: string,
  map: (text: string, destination: string) => string | null | undefined
): string {
  return mapInline(markdown, false, (text, destination) => map(text, destination));
}

/**
 * How a destination written in `notePath` reaches `target`: "relative" from the note's folder,
 * "rooted" from the vault root (a root-form destination only), or null.
 */
function reachOf(notePath: string, destination: string, target: string): 'relative' | 'rooted' | null {
  if (resolveLinkTarget(notePath, destination) === target) return 'relative';
  if (unwrapAngles(destination).startsWith('/') && normalizeRelative(cleanLinkPath(destination)) === target) return 'rooted';
  return null;
}

/** Points the referrer's links to `oldTarget` at `newTarget`, keeping each anchor, query and title. */
export function rewriteReferencesTo(
  markdown: string,
  referrerPath: string,
  oldTarget: string,
  newTarget: string
): string {
  const target = normalizeRelative(oldTarget);
  return mapMarkdownLinks(markdown, (_text, destination) => {
    const reach = reachOf(referrerPath, destination, target);
    if (reach === null) return null;
    const { suffix } = splitLinkSuffix(destination);
    const path = reach === 'rooted' ? `/${normalizeRelative(newTarget)}` : relativeLinkPath(referrerPath, newTarget);
    return path + suffix;
  });
}

/** A destination the vault can resolve: not empty, no anchor-only, no scheme, not absolute. */
function isInternalDestination(destination: string): boolean {
  const bare = unwrapAngles(destination);
  if (bare === '' || bare.startsWith('#') || bare.startsWith('/')) return false;
  return !SCHEME.test(bare);
}

/**
 * Re-expresses a moved note's internal links and images from its new folder; a link to the note
 * itself follows it. A rename within the folder only touches the links to itself.
 */
export function rewriteOutgoingRefs(markdown: string, oldNotePath: string, newNotePath: string): string {
  const self = normalizeRelative(oldNotePath);
  const sameFolder = getParentPath(oldNotePath) === getParentPath(newNotePath);
  return mapInline(markdown, true, (_text, destination) => {
    if (!isInternalDestination(destination)) return null;
    const resolved = resolveLinkTarget(oldNotePath, destination);
    const toSelf = resolved === self;
    if (sameFolder && !toSelf) return null;
    const target = toSelf ? newNotePath : resolved;
    const { suffix } = splitLinkSuffix(destination);
    return relativeLinkPath(newNotePath, target) + suffix;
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
    eachLink(note.content, false, (destination) => {
      if (reachOf(note.path, destination, wanted) !== null) count++;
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
    eachLink(note.content, true, (destination) => {
      if (!isInternalDestination(destination)) return;
      const target = resolveLinkTarget(note.path, destination);
      if (target === wanted || target.startsWith(wanted + '/')) count++;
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

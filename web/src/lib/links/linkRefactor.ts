// Vault-wide link work around a note that moves: finding the notes that point at it, rewriting
// them, re-expressing the moved note's own links, and following a link from the editor. None of
// these operations fails towards its caller: a note that cannot be read or written keeps its links.
import { fileRead, fileStat, fileWrite, searchInVault } from '$lib/bridge/api';
import { DEFAULT_SEARCH_OPTIONS } from '$lib/bridge/types';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { getFileName } from '$lib/utils/path';
import { openExternalUrl } from '$lib/links/externalLink';
import {
  findFolderReferrers,
  findReferrers,
  internalLinkCandidates,
  isInternalDocLink,
  rewriteOutgoingRefs,
  rewriteReferencesTo,
  type NoteText,
  type ReferrerCount
} from './mdLink';

export interface Referrer {
  path: string;
  /** The note's text when the referrers were collected. */
  content: string;
  count: number;
}

/** Reads the notes whose text mentions `word`, except `skipPath`; unreadable ones are left out. */
async function readCandidates(vaultId: string, word: string, skipPath: string | null): Promise<NoteText[]> {
  await activeFileStore.flushAll();
  let paths: string[];
  try {
    const matches = await searchInVault(vaultId, word, DEFAULT_SEARCH_OPTIONS);
    paths = matches.map((match) => match.relativePath).filter((path) => path !== skipPath);
  } catch {
    return [];
  }
  const notes: NoteText[] = [];
  for (const path of paths) {
    try {
      notes.push({ path, content: await fileRead(vaultId, path) });
    } catch {
      // An unreadable note cannot be rewritten either.
    }
  }
  return notes;
}

/** The notes linking to the note at `path`, with their texts and link counts. */
export async function collectReferrers(vaultId: string, path: string): Promise<Referrer[]> {
  const word = getFileName(path);
  if (word === '') return [];
  const notes = await readCandidates(vaultId, word, path);
  const texts = new Map(notes.map((note) => [note.path, note.content]));
  return findReferrers(notes, path).map(({ path: referrer, count }) => ({
    path: referrer,
    content: texts.get(referrer) ?? '',
    count
  }));
}

/** The notes linking to anything inside the folder at `path`. */
export async function collectFolderReferrers(vaultId: string, path: string): Promise<ReferrerCount[]> {
  const word = getFileName(path);
  if (word === '') return [];
  return findFolderReferrers(await readCandidates(vaultId, word, null), path);
}

async function writeNote(vaultId: string, path: string, content: string): Promise<boolean> {
  try {
    await fileWrite(vaultId, path, content);
  } catch {
    return false;
  }
  activeFileStore.applyExternalContent(vaultId, path, content);
  return true;
}

/**
 * Rewrites each referrer's links from `oldPath` to `newPath`. Each note is read again just before
 * it is rewritten (after pending saves are flushed), so a change made while the user was being
 * asked is kept. Answers how many notes were written.
 */
export async function applyReferenceUpdates(
  vaultId: string,
  referrers: readonly Referrer[],
  oldPath: string,
  newPath: string
): Promise<number> {
  await activeFileStore.flushAll();
  let written = 0;
  for (const referrer of referrers) {
    let current: string;
    try {
      current = await fileRead(vaultId, referrer.path);
    } catch {
      continue;
    }
    const next = rewriteReferencesTo(current, referrer.path, oldPath, newPath);
    if (next === current) continue;
    if (await writeNote(vaultId, referrer.path, next)) written++;
  }
  return written;
}

/** Re-expresses the moved or renamed note's own links and images from its new path. */
export async function rewriteMovedFileOutgoing(vaultId: string, oldPath: string, newPath: string): Promise<void> {
  if (oldPath === newPath) return;
  let text: string;
  try {
    text = await fileRead(vaultId, newPath);
  } catch {
    return;
  }
  const next = rewriteOutgoingRefs(text, oldPath, newPath);
  if (next !== text) await writeNote(vaultId, newPath, next);
}

/** Where a followed link comes from: the note shown in the editor, when there is one. */
export interface LinkSource {
  vaultId: string | null | undefined;
  notePath: string | null | undefined;
}

/**
 * Follows an href as a Cmd/Ctrl-click does: a link to a note of the vault opens in a tab (the
 * first candidate that exists, else the first one, whose failure the documents store reports);
 * anything else goes to the browser hand-off, which opens only web addresses.
 */
export async function followLink(source: LinkSource, href: string): Promise<void> {
  const { vaultId, notePath } = source;
  if (!isInternalDocLink(href) || !vaultId || !notePath) {
    await openExternalUrl(href);
    return;
  }
  const candidates = internalLinkCandidates(notePath, href);
  let chosen = candidates[0];
  for (const candidate of candidates) {
    try {
      await fileStat(vaultId, candidate);
      chosen = candidate;
      break;
    } catch {
      // Try the next reading of the href.
    }
  }
  await activeFileStore.openFile(vaultId, chosen);
}

/** Whether a click on a rendered link should be followed rather than left to the editor. */
export function isFollowClick(event: Pick<MouseEvent, 'button' | 'ctrlKey' | 'metaKey'>): boolean {
  return event.button === 0 && (event.ctrlKey || event.metaKey);
}

// What choosing a palette row does, apart from running a command.
import { bus } from '$lib/bus';
import { fileRead } from '$lib/bridge/api';
import type { FilePaletteEntry } from '$lib/commands/fuzzyFiles';
import { extractH1, linkText, relativeLinkPath } from '$lib/links/mdLink';
import type { SearchActivation } from './searchHits';

export interface ActiveNote {
  vaultId: string;
  relativePath: string;
}

export type NoteReader = (vaultId: string, relativePath: string) => Promise<string>;

/**
 * The link from the active note to the chosen one, titled with the chosen note's first heading
 * (its file name when it has none or cannot be read). Null when there is nothing to link from,
 * or the chosen note lives in another vault, where a relative link could not reach it.
 */
export async function linkToNote(
  active: ActiveNote | null,
  chosen: FilePaletteEntry,
  read: NoteReader = fileRead
): Promise<{ href: string; text: string } | null> {
  if (!active || active.vaultId !== chosen.vaultId) return null;
  let title: string | null = null;
  try {
    title = extractH1(await read(chosen.vaultId, chosen.relativePath));
  } catch {
    title = null;
  }
  return { href: relativeLinkPath(active.relativePath, chosen.relativePath), text: linkText(title, chosen.relativePath) };
}

export async function insertLinkTo(active: ActiveNote | null, chosen: FilePaletteEntry, read?: NoteReader): Promise<void> {
  const link = await linkToNote(active, chosen, read);
  if (link) bus.emit('editor:insertLink', link);
}

export async function openSearchHit(
  vaultId: string,
  hit: SearchActivation,
  openFile: (vaultId: string, relativePath: string) => Promise<void>
): Promise<void> {
  await openFile(vaultId, hit.relativePath);
  bus.emit('editor:jumpToLine', { lineNumber: hit.lineNumber });
}

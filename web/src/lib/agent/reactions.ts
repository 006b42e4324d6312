// What the page does when an agent has written a note: the note active in the editor takes the
// agent's text unless the user has edits of their own (then it shows its conflict), and any
// other write makes the open tabs compare themselves with the disk.
import { listen, type Unlisten } from '$lib/bridge/shell';

export const ACTIVE_NOTE_EDIT_EVENT = 'mcp-active-note-edit';
export const NOTE_WRITTEN_EVENT = 'mcp-note-written';

/** What the reactions need of the documents store. */
export interface WrittenNoteDocuments {
  readonly activeFile: { vaultId: string; relativePath: string } | null;
  applyExternalContent(vaultId: string, relativePath: string, content: string): void;
  recheckOpenFiles(): Promise<void>;
}

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';

export function onActiveNoteEdit(payload: unknown, documents: WrittenNoteDocuments): void {
  if (payload === null || typeof payload !== 'object') return;
  const { vaultId, relativePath, content } = payload as Record<string, unknown>;
  if (typeof content !== 'string') return;
  if (nonEmptyText(vaultId) && nonEmptyText(relativePath)) {
    documents.applyExternalContent(vaultId, relativePath, content);
    return;
  }
  const active = documents.activeFile;
  if (active) documents.applyExternalContent(active.vaultId, active.relativePath, content);
}

export function onNoteWritten(documents: WrittenNoteDocuments): void {
  void documents.recheckOpenFiles().catch((failure) => console.warn('[agent] re-check after a write failed', failure));
}

/**
 * Subscribes to both events; the returned function ends the subscriptions, including one that
 * completes after it was called.
 */
export function listenForAgentWrites(documents: WrittenNoteDocuments): Unlisten {
  let stopped = false;
  const unlisteners: Unlisten[] = [];
  const keep = (pending: Promise<Unlisten>, name: string) =>
    pending.then(
      (unlisten) => (stopped ? unlisten() : unlisteners.push(unlisten)),
      (failure) => console.warn(`[agent] could not listen for ${name}`, failure)
    );
  void keep(listen(ACTIVE_NOTE_EDIT_EVENT, (payload) => onActiveNoteEdit(payload, documents)), ACTIVE_NOTE_EDIT_EVENT);
  void keep(listen(NOTE_WRITTEN_EVENT, () => onNoteWritten(documents)), NOTE_WRITTEN_EVENT);
  return () => {
    stopped = true;
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
}

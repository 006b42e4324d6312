// What agents may know of the editor: the active note with its unsaved text, the open tabs and
// the selection, described as one snapshot and pushed to the native side once changes settle.
// The note's text is the documents store's, which the editor itself only updates once typing
// pauses, so building a snapshot never converts the document.
import { mcpSyncState } from '$lib/bridge/api';
import type { McpLiveSnapshot } from '$lib/bridge/types';
import type { PlaceholderReason, SaveStatus } from '$lib/stores/activeFile.svelte';
import type { FileKind } from '$lib/utils/fileType';
import { editingStore, type EditedNote } from './editing.svelte';
import { editorSelectionStore } from './selection.svelte';

/** How long the live state must stay unchanged before it is pushed. */
export const PUSH_DEBOUNCE_MS = 250;

interface DocumentRef {
  vaultId: string;
  relativePath: string;
}

/** What building reads of the documents store. */
export interface SnapshotDocuments {
  readonly activeFile: DocumentRef | null;
  readonly content: string;
  readonly status: SaveStatus;
  readonly tabs: readonly (DocumentRef & { status: SaveStatus })[];
  /** What the active tab shows, and why a placeholder stands in for it. */
  readonly kind?: FileKind;
  readonly placeholderReason?: PlaceholderReason | null;
}

export interface SnapshotVaults {
  readonly activeVaultId: string | null;
}

const DIRTY_STATUSES: ReadonlySet<SaveStatus> = new Set(['modified', 'saving', 'conflict', 'deleted']);

/**
 * Whether a tab holds edits not known to be on disk. A conflict or a deleted file keeps the
 * user's edits until they are reconciled; a failed save does not count, its text is on screen
 * and the failure is shown already.
 */
export function isDirtyStatus(status: SaveStatus): boolean {
  return DIRTY_STATUSES.has(status);
}

export function buildSnapshot(
  documents: SnapshotDocuments,
  vaults: SnapshotVaults,
  selectionText: string = editorSelectionStore.text,
  edited: EditedNote | null = editingStore.note
): McpLiveSnapshot {
  const active = documents.activeFile;
  // A note typed in is dirty from the first keystroke, before its text reaches the store.
  const typedIn = (ref: DocumentRef) =>
    edited !== null && edited.vaultId === ref.vaultId && edited.relativePath === ref.relativePath;
  return {
    activeVaultId: vaults.activeVaultId ?? null,
    activeNote: active
      ? {
          vaultId: active.vaultId,
          relativePath: active.relativePath,
          content: documents.content,
          isDirty: isDirtyStatus(documents.status) || typedIn(active),
          ...(documents.kind === undefined
            ? {}
            : { kind: documents.kind, tooLarge: documents.placeholderReason === 'tooLarge' })
        }
      : null,
    openTabs: documents.tabs.map((tab) => ({
      vaultId: tab.vaultId,
      relativePath: tab.relativePath,
      isDirty: isDirtyStatus(tab.status) || typedIn(tab)
    })),
    selection: selectionText === '' ? null : { text: selectionText }
  };
}

let timer: ReturnType<typeof setTimeout> | null = null;
/** The notes the native side was last told are dirty. */
let sentDirty = new Set<string>();

function dirtyNotes(snapshot: McpLiveSnapshot): Set<string> {
  const key = (note: { vaultId: string; relativePath: string }) => `${note.vaultId}\u0000${note.relativePath}`;
  const out = new Set(snapshot.openTabs.filter((tab) => tab.isDirty).map(key));
  if (snapshot.activeNote?.isDirty) out.add(key(snapshot.activeNote));
  return out;
}

/**
 * Schedules the push of this snapshot; a later call within the quiet time replaces it, so one
 * push goes out per pause carrying the last state. A note that has just become dirty is pushed
 * at once instead: an agent's write must be refused from the first keystroke on, while the
 * text may follow after the pause. A failed push is dropped: the next change sends the whole
 * state again.
 */
export function pushSnapshot(snapshot: McpLiveSnapshot, send: (snapshot: McpLiveSnapshot) => Promise<unknown> = mcpSyncState): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  const dirty = dirtyNotes(snapshot);
  const go = () => {
    sentDirty = dirty;
    send(snapshot).catch(() => {});
  };
  if ([...dirty].some((note) => !sentDirty.has(note))) return go();
  timer = setTimeout(() => {
    timer = null;
    go();
  }, PUSH_DEBOUNCE_MS);
}

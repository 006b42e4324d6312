// The note being typed in, from the first keystroke on. The editor converts its edits into the
// documents store's text only once typing pauses, so until then the tab still reads as saved;
// agents must nevertheless be refused a write over it from that first keystroke.

/** How long after the last keystroke the mark lasts: past the editor's quiet time, by when the
 * converted text has reached the documents store and the tab's own status tells. */
export const EDIT_MARK_MS = 1000;

export interface EditedNote {
  vaultId: string;
  relativePath: string;
}

export class EditingStore {
  /** The note typed in within the last EDIT_MARK_MS, or null. */
  note = $state<EditedNote | null>(null);
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** Called by the editor on every edit of its document. */
  mark = (note: EditedNote): void => {
    const current = this.note;
    // Reassigned only when it changes: every keystroke must not rebuild what reads it.
    if (current?.vaultId !== note.vaultId || current?.relativePath !== note.relativePath) this.note = { ...note };
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.note = null;
    }, EDIT_MARK_MS);
  };

  clear = (): void => {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.note = null;
  };
}

export const editingStore = new EditingStore();

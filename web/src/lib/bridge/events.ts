// Every event the native side sends the page, named once with its payload. `listen` in shell.ts
// takes its names and payload types from this table, and so does the tests' fake bridge; a test
// holds the table against the `emit(...)` calls of the native sources.
import type { DiskChanged, SearchMatch } from './types';

/** An agent changed the note that is active in the editor; its text comes along. */
export interface ActiveNoteEdit {
  vaultId: string;
  relativePath: string;
  content: string;
}

/** An agent wrote a note (not through the active one). */
export interface NoteWritten {
  vaultId: string;
  /** The vault-relative path; the native side names this field `path`. */
  path: string;
}

/** Progress of an update's download, for the update handle `rid`. */
export interface UpdaterProgress {
  rid: number;
  event: 'Started' | 'Progress' | 'Finished';
  data: { contentLength?: number; chunkLength?: number };
}

/** Files with hits found so far by the vault search asked with `progressId` = `searchId`. */
export interface SearchProgress {
  searchId: string;
  matches: SearchMatch[];
}

export interface NativeEvents {
  /** The user asked to close window "main"; the shell does not close it, the page decides. */
  'window:close-requested': null;
  /** Window "main" changed size (also on maximize and restore), in device pixels. */
  'window:resized': { width: number; height: number };
  /** Entries of the watched vault changed on disk. */
  'disk-changed': DiskChanged;
  'mcp-active-note-edit': ActiveNoteEdit;
  'mcp-note-written': NoteWritten;
  /**
   * config.json or settings.json could not be read or used, or a note whose save was cut short
   * was repaired at start, and what was done about it (`copy`: where a note's earlier text is kept).
   */
  'config-file-notice': { message: string; kind?: string; file?: string; error?: string; copy?: string };
  'updater://download-progress': UpdaterProgress;
  'search-progress': SearchProgress;
  /** Under automation only: the text of the system tooltip on screen ("" when none is). */
  'automation:tooltip': string;
}

export type NativeEventName = keyof NativeEvents;

// A record rather than a list, so that the compiler holds it to the table's names exactly.
const NAMES: Record<NativeEventName, true> = {
  'window:close-requested': true,
  'window:resized': true,
  'disk-changed': true,
  'mcp-active-note-edit': true,
  'mcp-note-written': true,
  'config-file-notice': true,
  'updater://download-progress': true,
  'search-progress': true,
  'automation:tooltip': true
};

/** The table's event names. */
export const NATIVE_EVENT_NAMES = Object.keys(NAMES) as NativeEventName[];

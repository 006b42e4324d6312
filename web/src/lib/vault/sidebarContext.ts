// The shapes of the sidebar's state, and what its action modules (file operations, vault
// actions, menus, link refactoring) may read and change of the store that composes them.
import type { FileEntry, Vault } from '$lib/bridge/types';
import type { MenuItem } from '$lib/utils/contextMenu';
import type { MessageKey } from '$lib/i18n';

export type CreateMode = 'file' | 'folder';

export interface CreatingAt {
  mode: CreateMode;
  parentPath: string;
}

export type TreeContext =
  | { kind: 'file'; entry: FileEntry }
  | { kind: 'directory'; entry: FileEntry }
  | { kind: 'root' };

export interface MenuState {
  x: number;
  y: number;
  items: MenuItem[];
}

export interface ConfirmState {
  title: string;
  message: string;
  confirmLabel?: string;
  danger: boolean;
  action: () => Promise<void>;
}

export interface InputState {
  title: string;
  placeholder: string;
  defaultValue: string;
  action: (text: string) => Promise<void>;
}

export interface MovePickerState {
  path: string;
  excludePath: string | null;
}

/** The store as its action modules see it: its state, and the few steps they share. */
export interface SidebarContext {
  /** The active vault, or null. */
  readonly vault: Vault | null;
  /** The active vault when it may be changed, else null. */
  readonly writable: Vault | null;
  tree: FileEntry | null;
  topAlert: string | null;
  selection: FileEntry | null;
  creatingAt: CreatingAt | null;
  renamingPath: string | null;
  confirm: ConfirmState | null;
  input: InputState | null;
  movePicker: MovePickerState | null;
  rescan(): Promise<void>;
  /** Opens a folder of the active vault in the tree ("" is the root, always open). */
  expand(path: string): void;
  /** Shows a failure in the top alert. */
  alert(message: MessageKey, failure: unknown): void;
  /** Shows a failure as a toast, and in the top alert too when asked. */
  fail(message: MessageKey, failure: unknown, withAlert: boolean): void;
}

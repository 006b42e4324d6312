// Records that cross the command bridge, with the native records' camelCase keys, and the
// interface's defaults for the settings and the search options.

export type VaultMode = 'edit' | 'readonly';

export interface Vault {
  id: string;
  name: string;
  path: string;
  mode: VaultMode;
  color: string;
}

export interface LastOpenedFile {
  vaultId: string;
  relativePath: string;
}

/** Legacy block of config.json: carried and written back, read for nothing. */
export interface Settings {
  autoSaveDelayMs: number;
  theme: string;
}

export interface VaultState {
  expandedFolders: string[];
}

export interface Config {
  version: number;
  vaults: Vault[];
  lastOpenedFile: LastOpenedFile | null;
  settings: Settings;
  vaultStates: Record<string, VaultState>;
}

/** Theme identifier: a built-in theme id or a user theme's file name. */
export type ThemeId = string;

export type FollowMode = 'system' | 'always-light' | 'always-dark';

export interface ThemePreference {
  mode: FollowMode;
  lightTheme: ThemeId;
  darkTheme: ThemeId;
}

/** The single theme value of the earliest settings; read only by the settings migration. */
export type LegacyThemePreference = 'dark' | 'light' | 'system';

export type FloatingBarPosition = 'bottom' | 'top';

export interface AppearanceSettings {
  themeMode: FollowMode;
  lightTheme: ThemeId;
  darkTheme: ThemeId;
  editorFontFamily: string;
  editorBodyFontSize: number;
  editorBodyLineHeight: number;
  editorH1FontSize: number;
  editorH2FontSize: number;
  editorH3FontSize: number;
  editorHeadingLineHeight: number;
  editorColoredHeadings: boolean;
  editorContentWidth: number;
  editorFloatingBarPosition: FloatingBarPosition;
  colorFolders: boolean;
  editorBlockSpacing: number;
  editorHeadingTopSpace: number;
  editorNestedIndent: number;
  editorTypoScale: number;
}

export interface EditorSettings {
  autosaveDelayMs: number;
  spellCheck: boolean;
  openInSourceMode: boolean;
}

export interface SourceSettings {
  monoFont: string;
}

export interface FilesSettings {
  confirmDelete: boolean;
  watchExternalChanges: boolean;
  assetsDir: string;
  assetsLocation: string;
}

export interface SidebarSettings {
  hideNonMarkdown: boolean;
  showFolderCounts: boolean;
}

export interface PrivacySettings {
  crashReporting: boolean;
}

export interface MetaSettings {
  lastSeenChangelogVersion: string | null;
}

export interface McpSettings {
  enabled: boolean;
  allowWrite: boolean;
}

export interface UpdatesSettings {
  betaChannel: boolean;
}

export interface UserSettings {
  version: 9;
  appearance: AppearanceSettings;
  editor: EditorSettings;
  source: SourceSettings;
  files: FilesSettings;
  sidebar: SidebarSettings;
  privacy: PrivacySettings;
  meta: MetaSettings;
  mcp: McpSettings;
  updates: UpdatesSettings;
}

export interface FileEntry {
  name: string;
  relativePath: string;
  isDirectory: boolean;
  /** Present for folders only. */
  children?: FileEntry[];
}

export interface FileStat {
  sizeBytes: number;
  modifiedMs: number;
}

export interface SearchOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
  regex: boolean;
}

export interface SearchHit {
  lineNumber: number;
  lineContent: string;
  /** Byte offsets in the UTF-8 form of the line. */
  matchStart: number;
  matchEnd: number;
}

export interface SearchMatch {
  relativePath: string;
  hits: SearchHit[];
}

export interface McpActiveNote {
  vaultId: string;
  relativePath: string;
  content: string;
  isDirty: boolean;
  /** What the tab shows: only a "markdown" tab holds a note agents may write over. */
  kind?: 'markdown' | 'text' | 'image' | 'binary';
  /** A note too large for the editor: its text was never loaded, `content` is empty. */
  tooLarge?: boolean;
}

export interface McpOpenTab {
  vaultId: string;
  relativePath: string;
  isDirty: boolean;
}

export interface McpSelection {
  text: string;
}

export interface McpLiveSnapshot {
  activeVaultId: string | null;
  activeNote: McpActiveNote | null;
  openTabs: McpOpenTab[];
  selection: McpSelection | null;
}

export interface McpServerInfo {
  port: number;
  token: string;
}

export interface Change {
  relativePath: string;
  kind: 'modified' | 'created' | 'removed';
}

export interface DiskChanged {
  vaultId: string;
  generation: number;
  changes: Change[];
}

export type SkillOpResult =
  | { kind: 'installed' }
  | { kind: 'updated' }
  | { kind: 'removed' }
  | { kind: 'skippedSymlink' }
  | { kind: 'conflictNotOwned' }
  | { kind: 'error'; message: string };

export interface AgentSkillOutcome {
  id: string;
  result: SkillOpResult;
}

export type BlockedKind = 'symlink' | 'conflictNotOwned' | 'baseUnresolved';

export interface SkillTargetStatus {
  id: string;
  detected: boolean;
  installed: boolean;
  blocked: BlockedKind | null;
}

export type CliStatus = 'notInstalled' | 'installed' | 'badTarget' | 'unsupported';

export const DEFAULT_SEARCH_OPTIONS: SearchOptions = Object.freeze({
  caseSensitive: false,
  wholeWord: false,
  regex: false
});

export const DEFAULT_USER_SETTINGS: UserSettings = {
  version: 9,
  appearance: {
    themeMode: 'always-dark',
    lightTheme: 'vardeck-light',
    darkTheme: 'sage',
    editorFontFamily: 'auto',
    editorBodyFontSize: 16,
    editorBodyLineHeight: 1.6,
    editorH1FontSize: 30,
    editorH2FontSize: 24,
    editorH3FontSize: 20,
    editorHeadingLineHeight: 1.3,
    editorColoredHeadings: false,
    editorContentWidth: 60,
    editorFloatingBarPosition: 'top',
    colorFolders: false,
    editorBlockSpacing: 3,
    editorHeadingTopSpace: 18,
    editorNestedIndent: 24,
    editorTypoScale: 1.0
  },
  editor: { autosaveDelayMs: 1500, spellCheck: true, openInSourceMode: false },
  source: { monoFont: 'auto' },
  files: {
    confirmDelete: true,
    watchExternalChanges: true,
    assetsDir: 'assets',
    assetsLocation: 'sibling'
  },
  sidebar: { hideNonMarkdown: true, showFolderCounts: true },
  privacy: { crashReporting: true },
  meta: { lastSeenChangelogVersion: null },
  mcp: { enabled: false, allowWrite: false },
  updates: { betaChannel: false }
};

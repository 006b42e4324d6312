// Typed wrappers of every native command the interface sends. No other module names a command:
// components and stores call these. A wrapper sends one argument object and hands back the reply
// or the rejection exactly as the shell delivers it; nothing is retried, cached or converted,
// except a note's text, whose broken characters are replaced before it is written, and the
// launch-time start's failure, which arrives as a value and is handed on as the failure the
// shell delivers with a kind (both below).

import { NATIVE_FAILURE_KINDS, nativeFailure } from './nativeErrors';
import { invoke, listen, shellApp, shellDialog } from './shell';
import type {
  AgentSkillOutcome,
  CliStatus,
  Config,
  FileEntry,
  FileStat,
  McpLiveSnapshot,
  McpServerInfo,
  SearchMatch,
  SearchOptions,
  SkillTargetStatus,
  UserSettings,
  Vault,
  VaultMode
} from './types';

export interface UserThemeFile {
  id: string;
  json: string;
  /** Why the native side did not read the file ("too-large"); the text is then empty. */
  refused?: string;
}

/** Builds an argument object, leaving out the optional values the caller did not give. */
function args(entries: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(entries)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

export const configLoad = () => invoke<Config>('config_load');
export const configSave = (config: Config) => invoke<null>('config_save', { config });

export const vaultAdd = (name: string, path: string, mode: VaultMode, color: string) =>
  invoke<Vault>('vault_add', { name, path, mode, color });
export const vaultRemove = (id: string) => invoke<null>('vault_remove', { id });
export const vaultUpdate = (id: string, name?: string, mode?: VaultMode) =>
  invoke<Vault>('vault_update', args({ id, name, mode }));

/** The shell's folder picker: the chosen folder, or null when the dialog gave no single path. */
export async function vaultPickDirectory(): Promise<string | null> {
  const picked = await shellDialog.open({ directory: true, multiple: false });
  return typeof picked === 'string' ? picked : null;
}

export const vaultCreate = (parentDir: string, name: string, mode: VaultMode, color: string) =>
  invoke<Vault>('vault_create', { parentDir, name, mode, color });
export const vaultCreateSample = (parentDir: string, name: string, mode: VaultMode, color: string) =>
  invoke<Vault>('vault_create_sample', { parentDir, name, mode, color });
export const vaultCloneGit = (parentDir: string, repoUrl: string, mode: VaultMode, color: string) =>
  invoke<Vault>('vault_clone_git', { parentDir, repoUrl, mode, color });

// Scans in flight by vault and flag. Only pending requests are held, never results, so a scan
// started after one settled always sees the disk as it is then.
const inflightScans = new Map<string, Promise<FileEntry>>();

/** Scans a vault; callers that ask while the same scan is pending share its one request. */
export function vaultScan(vaultId: string, markdownOnly: boolean): Promise<FileEntry> {
  const key = `${vaultId}::${markdownOnly ? 'true' : 'false'}`;
  const pending = inflightScans.get(key);
  if (pending) return pending;
  const request = invoke<FileEntry>('vault_scan', { vaultId, markdownOnly });
  inflightScans.set(key, request);
  const forget = () => {
    if (inflightScans.get(key) === request) inflightScans.delete(key);
  };
  request.then(forget, forget);
  return request;
}

export const fileRead = (vaultId: string, relativePath: string) =>
  invoke<string>('file_read', { vaultId, relativePath });
/** A note is written as UTF-8, which cannot hold half a surrogate pair (half an emoji cut by a paste
 *  or a selection): the native side would refuse the whole save and every edit with it, so each broken
 *  half is written as U+FFFD instead. The check is one quick pass over a note of megabytes, where a
 *  pattern looking around every character cost tens of milliseconds. */
export const fileWrite = (vaultId: string, relativePath: string, content: string) =>
  invoke<null>('file_write', { vaultId, relativePath, content: content.isWellFormed() ? content : content.toWellFormed() });
export const fileCreate = (vaultId: string, relativePath: string) =>
  invoke<null>('file_create', { vaultId, relativePath });
export const fileDelete = (vaultId: string, relativePath: string) =>
  invoke<null>('file_delete', { vaultId, relativePath });
export const fileRename = (vaultId: string, oldPath: string, newPath: string) =>
  invoke<null>('file_rename', { vaultId, oldPath, newPath });
export const folderCreate = (vaultId: string, relativePath: string) =>
  invoke<null>('folder_create', { vaultId, relativePath });
export const folderDelete = (vaultId: string, relativePath: string) =>
  invoke<null>('folder_delete', { vaultId, relativePath });
export const fileDuplicate = (vaultId: string, relativePath: string) =>
  invoke<string>('file_duplicate', { vaultId, relativePath });
export const fileImport = (vaultId: string, sourcePaths: string[], targetParent: string) =>
  invoke<string[]>('file_import', { vaultId, sourcePaths, targetParent });
export const fileRevealInFinder = (vaultId: string, relativePath: string) =>
  invoke<null>('file_reveal_in_finder', { vaultId, relativePath });
export const fileStat = (vaultId: string, relativePath: string) =>
  invoke<FileStat>('file_stat', { vaultId, relativePath });
export const fileOpenExternal = (vaultId: string, relativePath: string, withApp?: string) =>
  invoke<null>('file_open_external', args({ vaultId, relativePath, withApp }));
export const fileReadBase64 = (vaultId: string, relativePath: string) =>
  invoke<string>('file_read_base64', { vaultId, relativePath });
export const assetWrite = (
  vaultId: string,
  docRelativePath: string,
  assetsDir: string,
  fileName: string,
  dataBase64: string
) => invoke<string>('asset_write', { vaultId, docRelativePath, assetsDir, fileName, dataBase64 });
export const assetDelete = (vaultId: string, relativePath: string) =>
  invoke<null>('asset_delete', { vaultId, relativePath });
export const fileExport = (content: string, targetPath: string) =>
  invoke<null>('file_export', { content, targetPath });

export const printWebviewNative = () => invoke<null>('print_webview');
export const urlOpen = (url: string) => invoke<null>('url_open', { url });
export const platformOs = () => invoke<string>('platform_os');
export const windowSetBackgroundColor = (hex: string) =>
  invoke<null>('window_set_background_color', { hex });

export const settingsRead = () => invoke<UserSettings>('settings_read');
export const settingsWrite = (settings: UserSettings) => invoke<null>('settings_write', { settings });

/** The application version of the shell configuration, not one compiled into the interface. */
export const appVersion = async (): Promise<string> => String(await shellApp.version());

export const confirmQuit = () => invoke<null>('confirm_quit');

export const frontmatterStateRead = () => invoke<Record<string, boolean>>('frontmatter_state_read');
export const frontmatterStateWrite = (state: Record<string, boolean>) =>
  invoke<null>('frontmatter_state_write', { state });

export const settingsConfigFolderReveal = () => invoke<null>('settings_config_folder_reveal');
export const settingsExport = (targetPath: string, settings: UserSettings) =>
  invoke<null>('settings_export', { targetPath, settings });
export const settingsImport = (sourcePath: string) =>
  invoke<UserSettings>('settings_import', { sourcePath });

export const listSystemFonts = () => invoke<string[]>('list_system_fonts');
export const listUserThemes = () => invoke<UserThemeFile[]>('list_user_themes');
export const writeUserTheme = (id: string, json: string) =>
  invoke<null>('write_user_theme', { id, json });
export const deleteUserTheme = (id: string) => invoke<null>('delete_user_theme', { id });
export const revealThemesFolder = () => invoke<null>('themes_folder_reveal');

export const searchInVault = (vaultId: string, query: string, options: SearchOptions) =>
  invoke<SearchMatch[]>('search_in_vault', { vaultId, query, options });

let lastSearchId = 0;

/**
 * The same search, walked off the native event loop, handing `onMatches` the files with hits
 * found so far while it runs; resolves to the whole result, as `searchInVault` does. Batches
 * that arrive after the answer are dropped.
 */
export async function searchInVaultProgressively(
  vaultId: string,
  query: string,
  options: SearchOptions,
  onMatches: (matches: SearchMatch[]) => void
): Promise<SearchMatch[]> {
  const searchId = `search-${++lastSearchId}`;
  let answered = false;
  const unlisten = await listen('search-progress', (progress) => {
    if (!answered && progress?.searchId === searchId && Array.isArray(progress.matches)) onMatches(progress.matches);
  });
  try {
    return await invoke<SearchMatch[]>('search_in_vault', { vaultId, query, options, progressId: searchId });
  } finally {
    answered = true;
    unlisten();
  }
}

export const mcpStart = () => invoke<McpServerInfo>('mcp_start');
export const mcpStop = () => invoke<null>('mcp_stop');
export const mcpStatus = () => invoke<McpServerInfo | null>('mcp_status');
/**
 * Why the start at launch failed, once it has ended, as a native failure (carrying its kind when
 * the native side gave one); null when it did not fail.
 */
export async function mcpLaunchError(): Promise<string | null> {
  const failure = await invoke<{ message: string; kind?: string } | null>('mcp_launch_error');
  if (failure === null) return null;
  const kind = NATIVE_FAILURE_KINDS.find((known) => known === failure.kind);
  return kind === undefined ? failure.message : nativeFailure(failure.message, kind);
}
export const mcpSyncState = (snapshot: McpLiveSnapshot) =>
  invoke<null>('mcp_sync_state', { snapshot });

export const cliStatus = () => invoke<CliStatus>('cli_status');
export const installCli = () => invoke<null>('install_cli');
export const uninstallCli = () => invoke<null>('uninstall_cli');
export const skillStatus = () => invoke<SkillTargetStatus[]>('skill_status');
export const installSkill = () => invoke<AgentSkillOutcome[]>('install_skill');
export const uninstallSkill = () => invoke<AgentSkillOutcome[]>('uninstall_skill');
export const desktopExtensionStatus = () => invoke<boolean>('desktop_extension_status');
export const desktopExtensionReveal = () => invoke<null>('desktop_extension_reveal');

export const watchStop = () => invoke<null>('watch_stop');
export const watchVault = (vaultId: string, minGeneration: number) =>
  invoke<number>('watch_vault', { vaultId, minGeneration });

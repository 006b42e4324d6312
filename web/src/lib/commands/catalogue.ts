// The application's commands, in the order the palette lists them when nothing is typed.
//
// A command whose feature is not in this build yet (settings sections without a page) is
// registered so that its keys and id are known, but its guard keeps it out of the palette and the
// keys until the feature is there.
import Code2 from '@lucide/svelte/icons/code-xml';
import Download from '@lucide/svelte/icons/download';
import ExternalLink from '@lucide/svelte/icons/external-link';
import FileInput from '@lucide/svelte/icons/file-input';
import FilePlus from '@lucide/svelte/icons/file-plus';
import FileText from '@lucide/svelte/icons/file-text';
import FolderPlus from '@lucide/svelte/icons/folder-plus';
import HelpCircle from '@lucide/svelte/icons/circle-help';
import Link2 from '@lucide/svelte/icons/link-2';
import Monitor from '@lucide/svelte/icons/monitor';
import Palette from '@lucide/svelte/icons/palette';
import PanelLeft from '@lucide/svelte/icons/panel-left';
import PanelRight from '@lucide/svelte/icons/panel-right';
import Plus from '@lucide/svelte/icons/plus';
import Printer from '@lucide/svelte/icons/printer';
import RotateCcw from '@lucide/svelte/icons/rotate-ccw';
import Save from '@lucide/svelte/icons/save';
import Search from '@lucide/svelte/icons/search';
import Settings from '@lucide/svelte/icons/settings';
import Sparkles from '@lucide/svelte/icons/sparkles';
import X from '@lucide/svelte/icons/x';
import ZoomIn from '@lucide/svelte/icons/zoom-in';
import ZoomOut from '@lucide/svelte/icons/zoom-out';
import { bus, type PaletteAction } from '$lib/bus';
import { fileRevealInFinder } from '$lib/bridge/api';
import type { FollowMode } from '$lib/bridge/types';
import { paletteStore } from '$lib/stores/paletteStore.svelte';
import { SETTINGS_PAGES } from '$lib/settings/sections';
import { vaultTreeStore } from '$lib/stores/vaultTree.svelte';
import { findStore } from '$lib/editor/find/find.svelte';
import { helpStore } from '$lib/help/helpStore.svelte';
import type { MessageKey } from '$lib/i18n';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { platform } from '$lib/stores/platform.svelte';
import { preferenceOf, settingsStore, type SettingsSection } from '$lib/stores/settings.svelte';
import { toast } from '$lib/stores/toast.svelte';
import { uiStateStore } from '$lib/stores/uiState.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { defaultExportFilename, runExportWithToast } from '$lib/documents/export';
import { commandRegistry, type Command, type CommandIcon } from './registry.svelte';
import { applyZoom, currentZoom, ZOOM_STEP } from './zoom';

const icon = (component: unknown) => component as CommandIcon;

const hasVault = () => vaultsStore.activeVaultId !== null;
const hasActiveFile = () => activeFileStore.activeFile !== null;
const hasActiveTab = () => activeFileStore.activeTab !== null;
const always = () => true;
const hasFindQuery = () => findStore.query !== '';
const hasSettingsPage = (section: SettingsSection) => () => SETTINGS_PAGES.some((page) => page.id === section);

const paletteAction = (action: PaletteAction) => () => bus.emit('palette:action', { action });

const THEME_CYCLE: Record<FollowMode, FollowMode> = {
  system: 'always-light',
  'always-light': 'always-dark',
  'always-dark': 'system'
};

function cycleTheme(): void {
  const preference = preferenceOf(settingsStore.current);
  settingsStore.setTheme({ ...preference, mode: THEME_CYCLE[preference.mode] ?? 'system' });
}

function zoomTo(scale: number): void {
  applyZoom(settingsStore, toast, scale);
}

async function revealActive(): Promise<void> {
  const file = activeFileStore.activeFile;
  if (!file) return;
  try {
    await fileRevealInFinder(file.vaultId, file.relativePath);
  } catch (failure) {
    console.warn('[command] reveal failed', failure);
  }
}

async function addVault(): Promise<void> {
  try {
    await vaultsStore.addVaultFromPicker();
  } catch (failure) {
    console.warn('[command] addVaultFromPicker failed', failure);
  }
}

function exportActive(): Promise<void> {
  const tab = activeFileStore.activeTab;
  if (!tab) return Promise.resolve();
  return runExportWithToast(tab.content, defaultExportFilename(tab.relativePath));
}

/** The file list is refreshed in the background; the palette shows what it has meanwhile. */
function openFilePalette(mode: 'file' | 'linkFile'): void {
  void vaultTreeStore.refresh();
  paletteStore.open(mode);
}

const canInsertLink = () =>
  hasActiveFile() && activeFileStore.kind === 'markdown' && !vaultsStore.isActiveVaultReadonly;

function tabCommands(): Command[] {
  return Array.from({ length: 9 }, (_, index) => {
    const i = index + 1;
    return {
      id: `tab.goto.${i}`,
      labelKey: 'commands.tab.goto',
      labelParams: { i },
      group: 'Tabs',
      shortcut: `⌘${i}`,
      hidden: true,
      when: () => activeFileStore.tabs.length >= i,
      handler: () => activeFileStore.activateTabAtIndex(i)
    } satisfies Command;
  });
}

/** The settings page and the help page share the document area: the one asked for comes to the front. */
function openSettingsPage(section?: SettingsSection): void {
  helpStore.close();
  settingsStore.open(section);
}

function openHelpPage(): void {
  settingsStore.close();
  helpStore.open();
}

const settingsCommand = (id: string, labelKey: MessageKey, section: SettingsSection): Command => ({
  id,
  labelKey,
  group: 'Settings',
  icon: icon(Settings),
  when: hasSettingsPage(section),
  handler: () => openSettingsPage(section)
});

export function appCommands(): Command[] {
  return [
    { id: 'file.new', labelKey: 'commands.file.new', group: 'File', icon: icon(FilePlus), when: hasVault, handler: paletteAction('newFile') },
    { id: 'file.newFolder', labelKey: 'commands.file.newFolder', group: 'File', icon: icon(FolderPlus), when: hasVault, handler: paletteAction('newFolder') },
    { id: 'file.import', labelKey: 'commands.file.import', group: 'File', icon: icon(FileInput), when: hasVault, handler: paletteAction('importFile') },
    { id: 'file.save', labelKey: 'commands.file.save', group: 'File', icon: icon(Save), shortcut: '⌘S', hidden: true, when: hasActiveFile, handler: () => void activeFileStore.forceSave() },
    { id: 'file.reveal', labelKey: 'common.revealIn.linux', labelKeyFn: platform.revealLabelKey, group: 'File', icon: icon(ExternalLink), when: hasActiveFile, handler: revealActive },
    { id: 'file.export', labelKey: 'commands.file.export', group: 'File', icon: icon(Download), when: hasActiveFile, handler: exportActive },
    { id: 'file.print', labelKey: 'commands.file.print', group: 'File', icon: icon(Printer), when: hasActiveFile, handler: () => bus.emit('app:requestPrint') },
    { id: 'vault.add', labelKey: 'commands.vault.add', group: 'Vault', icon: icon(Plus), handler: addVault },
    { id: 'view.toggleSidebar', labelKey: 'commands.view.toggleSidebar', group: 'View', icon: icon(PanelLeft), handler: uiStateStore.toggleSidebar },
    { id: 'view.toggleTheme', labelKey: 'commands.view.toggleTheme', group: 'View', icon: icon(Monitor), handler: cycleTheme },
    { id: 'view.toggleEditorMode', labelKey: 'commands.view.toggleEditorMode', group: 'View', icon: icon(Code2), when: hasActiveFile, handler: () => bus.emit('app:toggleEditorMode') },
    { id: 'view.toggleOutline', labelKey: 'commands.view.toggleOutline', group: 'View', icon: icon(PanelRight), shortcut: '⌘\\', handler: uiStateStore.toggleOutline },
    { id: 'view.openThemePanel', labelKey: 'commands.view.openThemePanel', group: 'View', icon: icon(Palette), handler: () => (uiStateStore.themePanelOpen = true) },
    { id: 'find.open', labelKey: 'commands.find.open', group: 'View', icon: icon(Search), shortcut: '⌘F', when: hasActiveTab, handler: findStore.open },
    { id: 'find.next', labelKey: 'commands.find.next', group: 'View', shortcut: '⌘G', hidden: true, when: hasFindQuery, handler: findStore.next },
    { id: 'find.previous', labelKey: 'commands.find.previous', group: 'View', shortcut: '⇧⌘G', hidden: true, when: hasFindQuery, handler: findStore.previous },
    { id: 'tab.close', labelKey: 'commands.tab.close', group: 'Tabs', icon: icon(X), shortcut: '⌘W', when: hasActiveTab, handler: () => void activeFileStore.closeActiveTab() },
    ...tabCommands(),
    { id: 'editor.zoom.in', labelKey: 'commands.editor.zoom.in', group: 'View', icon: icon(ZoomIn), shortcut: '⌘+', handler: () => zoomTo(currentZoom(settingsStore.current) + ZOOM_STEP) },
    { id: 'editor.zoom.out', labelKey: 'commands.editor.zoom.out', group: 'View', icon: icon(ZoomOut), shortcut: '⌘-', handler: () => zoomTo(currentZoom(settingsStore.current) - ZOOM_STEP) },
    { id: 'editor.zoom.reset', labelKey: 'commands.editor.zoom.reset', group: 'View', icon: icon(RotateCcw), shortcut: '⌘0', handler: () => zoomTo(1) },
    { id: 'settings.open', labelKey: 'commands.settings.open', group: 'Settings', icon: icon(Settings), shortcut: '⌘,', handler: () => openSettingsPage() },
    settingsCommand('settings.open.appearance', 'commands.settings.appearance', 'appearance'),
    settingsCommand('settings.open.general', 'commands.settings.general', 'general'),
    settingsCommand('settings.open.typography', 'commands.settings.typography', 'typography'),
    settingsCommand('settings.open.mcp', 'commands.settings.mcp', 'mcp'),
    settingsCommand('settings.open.advanced', 'commands.settings.advanced', 'advanced'),
    { id: 'help.howItWorks', labelKey: 'commands.help.howItWorks', group: 'Help', icon: icon(HelpCircle), handler: openHelpPage },
    { id: 'help.whatsNew', labelKey: 'commands.help.whatsNew', group: 'Help', icon: icon(Sparkles), when: hasSettingsPage('whatsNew'), handler: () => openSettingsPage('whatsNew') },
    { id: 'palette.open', labelKey: 'commands.palette.open', group: 'View', shortcut: '⌘K', hidden: true, handler: () => paletteStore.open('command') },
    { id: 'palette.openFile', labelKey: 'commands.palette.openFile', group: 'View', icon: icon(FileText), shortcut: '⌘P', handler: () => openFilePalette('file') },
    { id: 'edit.insertLink', labelKey: 'commands.edit.insertLink', group: 'File', icon: icon(Link2), shortcut: '⌘L', when: canInsertLink, handler: () => openFilePalette('linkFile') },
    { id: 'palette.openSearch', labelKey: 'commands.palette.openSearch', group: 'View', icon: icon(Search), shortcut: '⌘⇧F', when: hasVault, handler: () => paletteStore.open('search') }
  ];
}

export function registerAppCommands(): void {
  for (const command of appCommands()) commandRegistry.register(command);
}

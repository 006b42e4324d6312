// The settings page's sections, the search across them, and the one way into the page. Only the
// sections that have a page are in the rail; index entries of a section without a page are not
// offered as results until the page exists.
import type { Component } from 'svelte';
import Palette from '@lucide/svelte/icons/palette';
import Plug from '@lucide/svelte/icons/plug';
import SlidersHorizontal from '@lucide/svelte/icons/sliders-horizontal';
import Type from '@lucide/svelte/icons/type';
import Wrench from '@lucide/svelte/icons/wrench';
import Sparkles from '@lucide/svelte/icons/sparkles';
import type { MessageKey } from '$lib/i18n';
import { settingsStore, type SettingsSection } from '$lib/stores/settings.svelte';

export interface SettingsSectionEntry {
  id: SettingsSection;
  labelKey: MessageKey;
  icon: Component<{ size?: number; strokeWidth?: number }>;
}

const icon = (component: unknown) => component as SettingsSectionEntry['icon'];

/** The rail, in its order. */
export const SETTINGS_PAGES: readonly SettingsSectionEntry[] = [
  { id: 'general', labelKey: 'settings.sections.general', icon: icon(SlidersHorizontal) },
  { id: 'appearance', labelKey: 'settings.sections.appearance', icon: icon(Palette) },
  { id: 'typography', labelKey: 'settings.sections.typography', icon: icon(Type) },
  { id: 'mcp', labelKey: 'settings.sections.mcp', icon: icon(Plug) },
  { id: 'advanced', labelKey: 'settings.sections.advanced', icon: icon(Wrench) },
  { id: 'whatsNew', labelKey: 'settings.sections.whatsNew', icon: icon(Sparkles) }
];

/** The section the page shows: the active one when it has a page, else the first of the rail. */
export function shownSection(active: SettingsSection): SettingsSectionEntry {
  return SETTINGS_PAGES.find((entry) => entry.id === active) ?? SETTINGS_PAGES[0];
}

/**
 * Opens the settings page on `section`; with none, on the section the user looked at last
 * (the launch screen's way in). The status bar and the commands name the section they want.
 */
export function openSettings(section?: SettingsSection): void {
  if (section === undefined) settingsStore.isOpen = true;
  else settingsStore.open(section);
}

export interface SettingsSearchEntry {
  section: SettingsSection;
  labelKey: MessageKey;
  /** Words in either language that the label alone would not match. */
  keywords: readonly string[];
}

const entry = (section: SettingsSection, labelKey: MessageKey, keywords: string[]): SettingsSearchEntry => ({
  section,
  labelKey,
  keywords
});

/** One entry for each searchable row, ordered by section as the rail is. */
export const SETTINGS_SEARCH_INDEX: readonly SettingsSearchEntry[] = [
  entry('general', 'settings.appearance.languageLabel', ['langue', 'language', 'locale', 'français', 'english', 'interface']),
  entry('general', 'settings.appearance.actionBarPositionLabel', ['barre', 'bar', 'actions', 'position', 'haut', 'bas', 'top', 'bottom', 'floating']),
  entry('general', 'settings.appearance.colorFoldersLabel', ['dossier', 'folder', 'couleur', 'color', 'accent', 'colored']),
  entry('general', 'settings.editor.spellCheckLabel', ['orthographe', 'spell', 'check', 'correction', 'fautes']),
  entry('general', 'settings.files.confirmDeleteLabel', ['supprimer', 'suppression', 'delete', 'confirmation', 'confirm']),
  entry('general', 'settings.files.watchExternalLabel', ['watcher', 'watch', 'externe', 'external', 'disque', 'disk', 'reload', 'recharge', 'synchronisation', 'sync', 'agent', 'git']),
  entry('general', 'settings.general.openInSourceLabel', ['source', 'markdown', 'brut', 'raw', 'mode']),
  entry('appearance', 'settings.appearance.themeGroup', ['thème', 'theme', 'couleur', 'color', 'clair', 'sombre', 'dark', 'light', 'mode']),
  entry('typography', 'settings.appearance.fontFamilyLabel', ['police', 'font', 'family', 'geist', 'typographie', 'typography']),
  entry('typography', 'settings.source.monoLabel', ['mono', 'monospace', 'code', 'police', 'font']),
  entry('typography', 'settings.appearance.bodySizeLabel', ['taille', 'size', 'body', 'paragraphe', 'texte']),
  entry('typography', 'settings.appearance.bodyLeadingLabel', ['interligne', 'leading', 'line', 'height']),
  entry('typography', 'settings.appearance.contentWidthLabel', ['largeur', 'width', 'mesure', 'content']),
  entry('typography', 'settings.appearance.h1SizeLabel', ['titre', 'heading', 'h1']),
  entry('typography', 'settings.appearance.h2SizeLabel', ['titre', 'heading', 'h2']),
  entry('typography', 'settings.appearance.h3SizeLabel', ['titre', 'heading', 'h3']),
  entry('typography', 'settings.appearance.headingLeadingLabel', ['interligne', 'titre', 'heading', 'leading']),
  entry('typography', 'settings.appearance.blockSpacingLabel', ['espacement', 'spacing', 'bloc', 'block']),
  entry('typography', 'settings.appearance.headingTopSpaceLabel', ['espacement', 'titre', 'respiration', 'spacing', 'heading']),
  entry('typography', 'settings.appearance.nestedIndentLabel', ['indentation', 'indent', 'liste', 'list', 'nested', 'sous-liste']),
  entry('mcp', 'settings.mcp.label', ['cli', 'agent', 'agents', 'terminal', 'commande', 'command', 'claude code', 'quivet', 'install', 'installer', 'path']),
  entry('advanced', 'settings.advanced.configFolderLabel', ['config', 'configuration', 'dossier', 'folder', 'reveal']),
  entry('advanced', 'settings.advanced.exportLabel', ['export', 'exporter', 'sauvegarde', 'backup', 'json']),
  entry('advanced', 'settings.advanced.importLabel', ['import', 'importer', 'restaurer', 'restore', 'json']),
  entry('advanced', 'settings.advanced.crashReportingLabel', ['erreur', 'error', 'crash', 'rapport', 'report', 'télémétrie', 'telemetry', 'privacy', 'confidentialité']),
  entry('advanced', 'settings.advanced.versionLabel', ['version', 'about', 'à propos', 'build'])
];

/** The index entries whose section has a page to open. */
export const SEARCHABLE_ENTRIES: readonly SettingsSearchEntry[] = SETTINGS_SEARCH_INDEX.filter((candidate) =>
  SETTINGS_PAGES.some((page) => page.id === candidate.section)
);

type Translate = (key: MessageKey) => string;

export function entryHaystack(entry: SettingsSearchEntry, translate: Translate): string {
  return [translate(entry.labelKey), ...entry.keywords].join(' ').toLowerCase();
}

export interface SettingsSearchGroup {
  section: SettingsSection;
  entries: SettingsSearchEntry[];
}

/**
 * The entries whose haystack holds the query unbroken, grouped by section in index order;
 * null when the query is blank (the page is not searching).
 */
export function searchSettings(
  query: string,
  translate: Translate,
  index: readonly SettingsSearchEntry[] = SEARCHABLE_ENTRIES
): SettingsSearchGroup[] | null {
  const needle = query.trim().toLowerCase();
  if (needle === '') return null;
  const groups: SettingsSearchGroup[] = [];
  for (const entry of index) {
    if (!entryHaystack(entry, translate).includes(needle)) continue;
    const group = groups.find((candidate) => candidate.section === entry.section);
    if (group) group.entries.push(entry);
    else groups.push({ section: entry.section, entries: [entry] });
  }
  return groups;
}

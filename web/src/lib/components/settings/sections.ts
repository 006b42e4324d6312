// The settings page's sections, the search across them, and the one way into the page. Only the
// sections that have a page are listed; the others join the rail and the index with their page.
import type { Component } from 'svelte';
import Plug from '@lucide/svelte/icons/plug';
import Sparkles from '@lucide/svelte/icons/sparkles';
import type { MessageKey } from '$lib/i18n';
import { settingsStore, type SettingsSection } from '$lib/stores/settings.svelte';

export interface SettingsSectionEntry {
  id: SettingsSection;
  labelKey: MessageKey;
  icon: Component<{ size?: number; strokeWidth?: number }>;
}

/** The rail, in its order. */
export const SETTINGS_PAGES: readonly SettingsSectionEntry[] = [
  { id: 'mcp', labelKey: 'settings.sections.mcp', icon: Plug as unknown as SettingsSectionEntry['icon'] },
  { id: 'whatsNew', labelKey: 'settings.sections.whatsNew', icon: Sparkles as unknown as SettingsSectionEntry['icon'] }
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

export const SETTINGS_SEARCH_INDEX: readonly SettingsSearchEntry[] = [
  {
    section: 'mcp',
    labelKey: 'settings.mcp.label',
    keywords: ['cli', 'agent', 'agents', 'terminal', 'commande', 'command', 'claude code', 'quivet', 'install', 'installer', 'path']
  }
];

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
  index: readonly SettingsSearchEntry[] = SETTINGS_SEARCH_INDEX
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

// Release notes: version order, the entries between the last version seen and the
// running one, and their grouping for the dialog and the What's new page.
import semver from 'semver';
import { i18n, type Locale } from '$lib/i18n';
import { CHANGELOG, type ChangelogCategory, type ChangelogEntry, type LocalizedString } from './changelogData';

export { CHANGELOG, type ChangelogCategory, type ChangelogEntry, type LocalizedString } from './changelogData';

export const CATEGORY_ORDER: ChangelogCategory[] = ['nouveautes', 'ameliorations', 'corrections'];

export interface ChangelogSection {
  category: ChangelogCategory;
  label: string;
  items: string[];
}

export interface VersionBlock {
  version: string;
  date?: string;
  sections: ChangelogSection[];
}

/** Semantic-version precedence when both are valid; otherwise plain text order. */
export function compareVersions(a: string, b: string): number {
  if (semver.valid(a) && semver.valid(b)) return semver.compare(a, b);
  if (a === b) return 0;
  return a < b ? -1 : 1;
}

export function isNewer(candidate: string, baseline: string): boolean {
  return compareVersions(candidate, baseline) > 0;
}

export function localize(value: LocalizedString, locale: Locale): string {
  return value[locale];
}

/** The entries at most `current` and newer than `lastSeen`, in history order. */
export function collectEntries(history: ChangelogEntry[], lastSeen: string, current: string): ChangelogEntry[] {
  return history.filter((entry) => compareVersions(entry.version, current) <= 0 && isNewer(entry.version, lastSeen));
}

export function mergeByCategory(entries: ChangelogEntry[], locale: Locale = i18n.locale): ChangelogSection[] {
  const sections: ChangelogSection[] = [];
  for (const category of CATEGORY_ORDER) {
    const items = entries.flatMap((entry) => (entry.sections[category] ?? []).map((value) => localize(value, locale)));
    if (items.length === 0) continue;
    sections.push({ category, label: localize(CHANGELOG.categories[category].label, locale), items });
  }
  return sections;
}

export function groupByVersion(entries: ChangelogEntry[], locale: Locale = i18n.locale): VersionBlock[] {
  return entries.map((entry) => ({
    version: entry.version,
    date: entry.date,
    sections: mergeByCategory([entry], locale)
  }));
}

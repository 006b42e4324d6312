// Help search: one entry per block, matched as a plain case-insensitive substring.
import { stripInline } from './inline';
import type { HelpBlock, HelpDoc } from './types';

export interface HelpSearchEntry {
  sectionId: string;
  sectionTitle: string;
  blockIndex: number;
  text: string;
}

export function blockStrings(block: HelpBlock): string[] {
  switch (block.kind) {
    case 'heading':
    case 'paragraph':
    case 'callout':
      return [block.text];
    case 'list':
      return block.items;
    case 'table':
      return [...block.columns, ...block.rows.flat()];
    case 'shortcuts':
      return block.rows.flatMap((row) => [row.label, row.keys]);
    case 'featureGrid':
      return block.items.flatMap((item) => [item.title, item.text]);
  }
}

export function buildHelpSearchIndex(doc: HelpDoc): HelpSearchEntry[] {
  return doc.sections.flatMap((section) =>
    section.blocks.map((block, blockIndex) => ({
      sectionId: section.id,
      sectionTitle: section.title,
      blockIndex,
      text: [stripInline(section.title), ...blockStrings(block).map(stripInline)].join(' ')
    }))
  );
}

const indexes = new WeakMap<HelpDoc, HelpSearchEntry[]>();

export function searchHelp(doc: HelpDoc, query: string): HelpSearchEntry[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return [];
  let index = indexes.get(doc);
  if (!index) indexes.set(doc, (index = buildHelpSearchIndex(doc)));
  return index.filter((entry) => entry.text.toLowerCase().includes(needle));
}

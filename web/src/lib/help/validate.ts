// Checks of the help content, run by the tests: well-formed trees, and two languages that
// differ only in their words.
import { isHelpIcon } from './icons';
import type { HelpDoc } from './types';

export function assertHelpDocValid(doc: HelpDoc): void {
  const seen = new Set<string>();
  for (const section of doc.sections) {
    if (section.id === '') throw new Error('help section without id');
    if (seen.has(section.id)) throw new Error(`duplicate help section id: ${section.id}`);
    seen.add(section.id);
    if (section.title.trim() === '') throw new Error(`help section ${section.id} has no title`);
    if (section.icon !== undefined && !isHelpIcon(section.icon)) throw new Error(`unknown icon in ${section.id}`);
    for (const block of section.blocks) {
      if (block.kind === 'table') {
        for (const row of block.rows) {
          if (row.length !== block.columns.length) throw new Error(`table row of the wrong length in ${section.id}`);
        }
      }
      if (block.kind === 'featureGrid') {
        for (const item of block.items) if (!isHelpIcon(item.icon)) throw new Error(`unknown card icon in ${section.id}`);
      }
    }
  }
}

export function assertHelpDocsParity(a: HelpDoc, b: HelpDoc): void {
  if (a.sections.length !== b.sections.length) throw new Error('help docs differ in their number of sections');
  a.sections.forEach((section, index) => {
    const other = b.sections[index];
    if (section.id !== other.id) throw new Error(`help section ${index}: ${section.id} against ${other.id}`);
    const kinds = (s: typeof section) => s.blocks.map((block) => block.kind).join(',');
    if (kinds(section) !== kinds(other)) throw new Error(`help section ${section.id}: blocks differ`);
  });
}

// The help text's shape: sections of typed blocks. Both languages share one structure.
export type HelpIconName =
  | 'book-open'
  | 'command'
  | 'file-text'
  | 'files'
  | 'folder-tree'
  | 'info'
  | 'keyboard'
  | 'library'
  | 'lightbulb'
  | 'palette'
  | 'pen-line'
  | 'plug'
  | 'save'
  | 'search'
  | 'settings'
  | 'sparkles'
  | 'vault';

export type HelpBlock =
  | { kind: 'heading'; text: string }
  | { kind: 'paragraph'; text: string }
  | { kind: 'list'; items: string[]; ordered?: boolean }
  | { kind: 'table'; columns: string[]; rows: string[][] }
  | { kind: 'shortcuts'; rows: { keys: string; label: string }[] }
  | { kind: 'callout'; tone?: 'note' | 'info' | 'warn'; text: string }
  | { kind: 'featureGrid'; items: { icon: HelpIconName; title: string; text: string }[] };

export interface HelpSection {
  id: string;
  title: string;
  icon?: HelpIconName;
  blocks: HelpBlock[];
}

export interface HelpDoc {
  sections: HelpSection[];
}

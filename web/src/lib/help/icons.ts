// The icons help content may name, each drawn with the Lucide icon of that name.
import type { Component } from 'svelte';
import BookOpen from '@lucide/svelte/icons/book-open';
import Command from '@lucide/svelte/icons/command';
import FileText from '@lucide/svelte/icons/file-text';
import Files from '@lucide/svelte/icons/files';
import FolderTree from '@lucide/svelte/icons/folder-tree';
import Info from '@lucide/svelte/icons/info';
import Keyboard from '@lucide/svelte/icons/keyboard';
import Library from '@lucide/svelte/icons/library';
import Lightbulb from '@lucide/svelte/icons/lightbulb';
import Palette from '@lucide/svelte/icons/palette';
import PenLine from '@lucide/svelte/icons/pen-line';
import Plug from '@lucide/svelte/icons/plug';
import Save from '@lucide/svelte/icons/save';
import Search from '@lucide/svelte/icons/search';
import Settings from '@lucide/svelte/icons/settings';
import Sparkles from '@lucide/svelte/icons/sparkles';
import Vault from '@lucide/svelte/icons/vault';
import type { HelpIconName } from './types';

type Icon = Component<{ size?: number; strokeWidth?: number }>;

export const HELP_ICONS: Readonly<Record<HelpIconName, Icon>> = {
  'book-open': BookOpen as unknown as Icon,
  command: Command as unknown as Icon,
  'file-text': FileText as unknown as Icon,
  files: Files as unknown as Icon,
  'folder-tree': FolderTree as unknown as Icon,
  info: Info as unknown as Icon,
  keyboard: Keyboard as unknown as Icon,
  library: Library as unknown as Icon,
  lightbulb: Lightbulb as unknown as Icon,
  palette: Palette as unknown as Icon,
  'pen-line': PenLine as unknown as Icon,
  plug: Plug as unknown as Icon,
  save: Save as unknown as Icon,
  search: Search as unknown as Icon,
  settings: Settings as unknown as Icon,
  sparkles: Sparkles as unknown as Icon,
  vault: Vault as unknown as Icon
};

export function isHelpIcon(name: string): name is HelpIconName {
  return Object.hasOwn(HELP_ICONS, name);
}

export function helpIcon(name: string | undefined): Icon | null {
  return name !== undefined && isHelpIcon(name) ? HELP_ICONS[name] : null;
}

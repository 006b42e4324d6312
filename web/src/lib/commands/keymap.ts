// Key combinations to command ids, and the binder that runs them. The id is looked up when the
// keys are pressed, so a command registered after binding is found, and an unavailable one
// leaves the key event alone.
import { tinykeys } from 'tinykeys';
import { commandRegistry, isAvailable, type CommandRegistry } from './registry.svelte';

export type KeyBinding = readonly [combination: string, commandId: string];

const digits = (prefix: 'Digit' | 'Numpad'): KeyBinding[] =>
  Array.from({ length: 9 }, (_, index) => [`$mod+${prefix}${index + 1}`, `tab.goto.${index + 1}`] as const);

export const APP_KEYMAP: readonly KeyBinding[] = [
  ['$mod+s', 'file.save'],
  ['$mod+k', 'palette.open'],
  ['$mod+p', 'palette.openFile'],
  ['$mod+l', 'edit.insertLink'],
  ['$mod+Shift+f', 'palette.openSearch'],
  ['$mod+\\', 'view.toggleOutline'],
  ['$mod+f', 'find.open'],
  ['$mod+g', 'find.next'],
  ['$mod+Shift+g', 'find.previous'],
  ['$mod+,', 'settings.open'],
  ['$mod+w', 'tab.close'],
  ...digits('Digit'),
  ...digits('Numpad'),
  ['$mod+=', 'editor.zoom.in'],
  // With Shift held the "=" key reports "+" on most layouts, so it is matched by its place.
  ['$mod+Shift+Equal', 'editor.zoom.in'],
  ['$mod+-', 'editor.zoom.out'],
  ['$mod+Digit0', 'editor.zoom.reset'],
  ['$mod+Numpad0', 'editor.zoom.reset']
];

export function bindCommandKeymap(
  bindings: readonly KeyBinding[],
  target: Window | HTMLElement = window,
  registry: CommandRegistry = commandRegistry
): () => void {
  const map: Record<string, (event: KeyboardEvent) => void> = {};
  for (const [combination, id] of bindings) {
    map[combination] = (event) => {
      const command = registry.getById(id);
      if (!command || !isAvailable(command)) return;
      event.preventDefault();
      void command.handler();
    };
  }
  return tinykeys(target, map);
}

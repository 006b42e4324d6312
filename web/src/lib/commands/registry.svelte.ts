// The one table of user-facing actions. The palette, the key bindings and the launch screen's
// shortcut rows look commands up here by id at the moment of use, never at start-up.
import type { Component } from 'svelte';
import { SvelteMap } from 'svelte/reactivity';
import type { MessageKey, Params } from '$lib/i18n';

export type CommandGroup = 'File' | 'View' | 'Vault' | 'Tabs' | 'Settings' | 'Help' | 'Other';

export type CommandIcon = Component<{ size?: number; strokeWidth?: number }>;

export interface Command {
  id: string;
  labelKey: MessageKey;
  labelParams?: Params;
  /** Called at every display; its key replaces `labelKey` (per-platform wording). */
  labelKeyFn?: () => MessageKey;
  description?: string;
  group?: CommandGroup;
  icon?: CommandIcon;
  /** Display-only hint, macOS symbols on every platform; the binding lives in the key map. */
  shortcut?: string;
  handler: () => unknown;
  when?: () => boolean;
  /** Reachable by keys and by id, never listed in the palette. */
  hidden?: boolean;
}

export class CommandRegistry {
  // A map keeps insertion order, and replacing an existing key keeps its place.
  private commands = new SvelteMap<string, Command>();

  register = (command: Command): void => {
    this.commands.set(command.id, command);
  };

  unregister = (id: string): void => {
    this.commands.delete(id);
  };

  getById = (id: string): Command | undefined => this.commands.get(id);

  getAll = (): Command[] => [...this.commands.values()];

  getByGroup = (group: string): Command[] => this.getAll().filter((command) => command.group === group);
}

export const commandRegistry = new CommandRegistry();

export function isAvailable(command: Command): boolean {
  return command.when === undefined || command.when();
}

/** Whether running `id` now would do something (the launch screen draws the others disabled). */
export function canRunCommand(id: string, registry: CommandRegistry = commandRegistry): boolean {
  const command = registry.getById(id);
  return command !== undefined && isAvailable(command);
}

/**
 * Runs a command from outside the palette (launch screen rows): nothing happens when the id is
 * unknown or its guard says no. Such runs are not remembered as recent.
 */
export function runCommandById(id: string, registry: CommandRegistry = commandRegistry): boolean {
  const command = registry.getById(id);
  if (!command || !isAvailable(command)) return false;
  void command.handler();
  return true;
}

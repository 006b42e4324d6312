// Command ranking for the palette. The body and the Enter key both go through `rankCommands`,
// so Enter always runs the row shown as selected.
import fuzzysort from 'fuzzysort';
import type { MessageKey, Params } from '$lib/i18n';
import { isAvailable, type Command, type CommandGroup } from './registry.svelte';

export const GROUP_ORDER: readonly CommandGroup[] = ['File', 'View', 'Vault', 'Tabs', 'Settings', 'Help'];

export interface ResolvedCommand {
  command: Command;
  label: string;
}

export interface RankedCommand extends ResolvedCommand {
  matchIndices?: readonly number[];
}

export type Translate = (key: MessageKey, params?: Params) => string;

export function resolveCommands(commands: readonly Command[], translate: Translate): ResolvedCommand[] {
  return commands.map((command) => ({
    command,
    label: translate(command.labelKeyFn ? command.labelKeyFn() : command.labelKey, command.labelParams)
  }));
}

export const groupOf = (command: Command): CommandGroup => command.group ?? 'Other';

/** Stable grouping: known groups in their order, the rest in order of first appearance. */
function groupInOrder(list: RankedCommand[]): RankedCommand[] {
  const order: string[] = [...GROUP_ORDER];
  for (const entry of list) if (!order.includes(groupOf(entry.command))) order.push(groupOf(entry.command));
  return order.flatMap((group) => list.filter((entry) => groupOf(entry.command) === group));
}

export function rankCommands(entries: readonly ResolvedCommand[], query: string, recentIds: readonly string[]): RankedCommand[] {
  const kept = entries.filter((entry) => !entry.command.hidden && isAvailable(entry.command));
  if (query.trim() === '') {
    const byId = new Map(kept.map((entry) => [entry.command.id, entry]));
    const recent = recentIds.map((id) => byId.get(id)).filter((entry) => entry !== undefined);
    const recentSet = new Set(recent);
    return groupInOrder([...recent, ...kept.filter((entry) => !recentSet.has(entry))]);
  }
  return fuzzysort
    .go(query, kept, { key: 'label', threshold: -10000 })
    .map((result) => ({ command: result.obj.command, label: result.obj.label, matchIndices: [...result.indexes] }));
}

// The palette's mode changes: a leading prefix character, and Tab cycling.
import type { PaletteMode } from '$lib/stores/paletteStore.svelte';

export const PALETTE_MODE_CYCLE: readonly PaletteMode[] = ['command', 'file', 'search'];

export const MODE_PREFIXES: Readonly<Record<string, PaletteMode>> = { '>': 'command', '@': 'file', '#': 'search' };

export interface ModeSwitch {
  mode: PaletteMode;
  query: string;
}

/** The mode a typed prefix asks for, with the prefix removed; null when nothing switches. */
export function detectModeSwitch(current: PaletteMode, query: string, hasActiveVault: boolean): ModeSwitch | null {
  if (current === 'linkFile') return null;
  const target = MODE_PREFIXES[query.charAt(0)];
  if (!target || target === current) return null;
  if (target === 'search' && !hasActiveVault) return null;
  return { mode: target, query: query.slice(1) };
}

export function cyclePaletteMode(current: PaletteMode, direction: 1 | -1, hasActiveVault: boolean): PaletteMode {
  const modes = PALETTE_MODE_CYCLE.filter((mode) => hasActiveVault || mode !== 'search');
  const base = Math.max(0, modes.indexOf(current));
  return modes[(base + direction + modes.length) % modes.length];
}

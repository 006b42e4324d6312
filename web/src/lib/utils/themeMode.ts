// One order for every control that steps through the theme modes, the same order their titles
// announce: dark, then light, then following the system, then dark again.
import type { FollowMode } from '$lib/bridge/types';

const NEXT: Record<FollowMode, FollowMode> = {
  'always-dark': 'always-light',
  'always-light': 'system',
  system: 'always-dark'
};

export function nextThemeMode(mode: FollowMode): FollowMode {
  return NEXT[mode] ?? 'always-dark';
}

// Texts of the status bar that depend only on numbers and the language.
import { n, t, type MessageKey } from '$lib/i18n';
import type { FollowMode } from '$lib/bridge/types';

export type CounterMode = 'words' | 'characters' | 'tokens';

export const NEXT_COUNTER: Record<CounterMode, CounterMode> = {
  words: 'characters',
  characters: 'tokens',
  tokens: 'words'
};

const COUNTER_KEYS: Record<CounterMode, MessageKey> = {
  words: 'statusBar.counter.words',
  characters: 'statusBar.counter.characters',
  tokens: 'statusBar.counter.tokens'
};

export function compactTokens(tokens: number): string {
  if (tokens < 1000) return n(tokens);
  const k = tokens / 1000;
  if (k < 100) return n(k, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) + 'k';
  return n(Math.round(k)) + 'k';
}

export function counterLabel(mode: CounterMode, count: number): string {
  const number = mode === 'tokens' ? '~' + compactTokens(count) : n(count);
  return `${number} ${t(COUNTER_KEYS[mode], { count })}`;
}

export function lineCount(text: string): number {
  return text === '' ? 0 : text.split('\n').length;
}

export function themeButtonTitle(mode: FollowMode | undefined, osPrefersDark: boolean): string {
  switch (mode) {
    case 'always-dark':
      return t('statusBar.theme.dark');
    case 'always-light':
      return t('statusBar.theme.light');
    case 'system':
      return t('statusBar.theme.system', {
        family: t(osPrefersDark ? 'statusBar.theme.familyDark' : 'statusBar.theme.familyLight')
      });
    default:
      return t('statusBar.theme.fallback');
  }
}

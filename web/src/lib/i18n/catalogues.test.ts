import { describe, expect, it } from 'vitest';
import { en } from './messages/en';
import { fr } from './messages/fr';

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
const texts = (value: unknown): string[] =>
  typeof value === 'string' ? [value] : [(value as { one: string }).one, (value as { other: string }).other];

describe('catalogue parity', () => {
  it('has the same keys in the same order in both languages', () => {
    expect(Object.keys(en)).toEqual(Object.keys(fr));
    expect(Object.keys(fr)).toHaveLength(678);
  });

  it('gives every key the same shape and the same placeholders', () => {
    const mismatches: string[] = [];
    for (const key of Object.keys(fr) as Array<keyof typeof fr>) {
      const a = fr[key];
      const b = en[key];
      if (typeof a !== typeof b) {
        mismatches.push(`${key}: shape`);
        continue;
      }
      const frNames = new Set(texts(a).flatMap(placeholders));
      const enNames = new Set(texts(b).flatMap(placeholders));
      if ([...frNames].sort().join() !== [...enNames].sort().join()) mismatches.push(`${key}: placeholders`);
    }
    expect(mismatches).toEqual([]);
  });

  it('leaves no text empty and uses only well-formed keys', () => {
    for (const [key, value] of [...Object.entries(fr), ...Object.entries(en)]) {
      expect(key).toMatch(/^[a-z][A-Za-z]*(\.[A-Za-z0-9-]+)+$/);
      for (const text of texts(value)) expect(text.length, key).toBeGreaterThan(0);
    }
  });
});

describe('French screens', () => {
  const words = (text: string) => text.replace(/\{[A-Za-z0-9_]+\}/g, ' ').match(/[A-Za-z]+/g) ?? [];

  it('hold no English sentence: a French text the same as its English one is a name or a word', () => {
    const sentences = (Object.keys(fr) as Array<keyof typeof fr>).filter((key) => {
      const french = texts(fr[key]);
      return french.join('\n') === texts(en[key]).join('\n') && french.some((text) => words(text).length > 2);
    });
    expect(sentences).toEqual([]);
  });

  it('word every failure kind the native side sends', async () => {
    const { readFileSync } = await import('node:fs');
    const { nativeFailure, NATIVE_FAILURE_KINDS } = await import('$lib/bridge/nativeErrors');
    const { failureDetail } = await import('./failures');
    const { i18n } = await import('./locale.svelte');
    // The kinds' names as the native side spells them.
    const source = readFileSync(`${process.cwd()}/../common/src/result.cpp`, 'utf8');
    const native = [...source.matchAll(/case ErrorKind::\w+: return "(\w+)";/g)].map((match) => match[1]);
    expect([...native].sort()).toEqual([...NATIVE_FAILURE_KINDS].sort());
    const before = i18n.locale;
    try {
      for (const kind of NATIVE_FAILURE_KINDS) {
        const failure = nativeFailure('Permission denied (os error 13)', kind);
        i18n.locale = 'fr';
        const french = failureDetail(failure);
        i18n.locale = 'en';
        expect(french, kind).not.toBe(failureDetail(failure));
        expect(french, kind).not.toContain('os error');
      }
    } finally {
      i18n.locale = before;
    }
    // A failure the native side gave no kind keeps its own text.
    expect(failureDetail('printer on fire')).toBe('printer on fire');
  });
});

import { describe, expect, it } from 'vitest';
import { en } from './messages/en';
import { fr } from './messages/fr';

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
const texts = (value: unknown): string[] =>
  typeof value === 'string' ? [value] : [(value as { one: string }).one, (value as { other: string }).other];

describe('catalogue parity', () => {
  it('has the same keys in the same order in both languages', () => {
    expect(Object.keys(en)).toEqual(Object.keys(fr));
    expect(Object.keys(fr)).toHaveLength(664);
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

import { afterEach, describe, expect, it, vi } from 'vitest';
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

describe('loading the texts', () => {
  // The real loader, not the setup's both-at-once stand-in, shared by the language store.
  async function real() {
    vi.doUnmock('$lib/i18n/catalogues');
    vi.resetModules();
    const catalogues = await import('./catalogues');
    const { i18n } = await import('./locale.svelte');
    const { t } = await import('./lookup');
    localStorage.setItem('quivet.ui.locale.v1', 'fr');
    return { ...catalogues, i18n, t };
  }

  afterEach(() => {
    vi.doUnmock('./messages/en');
    localStorage.clear();
  });

  it('loads only the language asked for, and switches once its texts are in', async () => {
    const { catalogue, i18n, t } = await real();
    await i18n.start();
    expect(i18n.locale).toBe('fr');
    expect(catalogue('fr')?.['common.cancel']).toBe('Annuler');
    expect(catalogue('en')).toBeUndefined();

    const switching = i18n.setLocale('en');
    expect(i18n.locale).toBe('fr');
    await switching;
    expect([i18n.locale, t('common.cancel'), document.documentElement.lang]).toEqual(['en', 'Cancel', 'en']);
  });

  it('keeps the newest choice when the user switches back before the texts are in', async () => {
    const { i18n } = await real();
    await i18n.start();
    const english = i18n.setLocale('en');
    await i18n.setLocale('fr');
    await english;
    expect(i18n.locale).toBe('fr');
    expect(localStorage.getItem('quivet.ui.locale.v1')).toBe('fr');
  });

  it('leaves the language as it was when the texts fail to load, and tries again next time', async () => {
    let reads = 0;
    vi.doMock('./messages/en', async (original) => {
      if (reads++ === 0) throw new Error('the file is gone');
      return original();
    });
    const { catalogue, i18n } = await real();
    await i18n.start();
    await expect(i18n.setLocale('en')).rejects.toThrow();
    expect([i18n.locale, catalogue('en')]).toEqual(['fr', undefined]);

    await i18n.setLocale('en');
    expect(i18n.locale).toBe('en');
  });

  it('shows the key, reported once, for a text asked before its language is in', async () => {
    const { t } = await real();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect([t('common.cancel'), t('common.cancel')]).toEqual(['common.cancel', 'common.cancel']);
    expect(error).toHaveBeenCalledTimes(1);
  });
});

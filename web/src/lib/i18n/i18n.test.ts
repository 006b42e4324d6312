import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

async function freshI18n() {
  vi.resetModules();
  return import('./index');
}

function setSystemLanguage(tag: string | undefined) {
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(tag as string);
}

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe('choosing the language at start', () => {
  it.each([
    // stored, system, expected
    [null, 'en-GB', 'en'],
    [null, 'de-DE', 'fr'],
    ['en', 'fr-FR', 'en'],
    ['EN-us', 'fr-FR', 'en'],
    ['es', 'en-US', 'en'],
    ['es', 'de', 'fr'],
    [null, undefined, 'fr']
  ])('stored %s, system %s gives %s', async (stored, system, expected) => {
    if (stored !== null) localStorage.setItem('quivet.ui.locale.v1', stored);
    setSystemLanguage(system);
    const { i18n } = await freshI18n();
    expect(i18n.locale).toBe('fr');
    i18n.init();
    expect(i18n.locale).toBe(expected);
    expect(document.documentElement.getAttribute('lang')).toBe(expected);
    // Detection never stores a language.
    expect(localStorage.getItem('quivet.ui.locale.v1')).toBe(stored);
  });

  it('moves the earlier key once, and leaves it when the new key already holds a value', async () => {
    localStorage.setItem('vardeck.ui.locale.v1', 'en');
    await freshI18n();
    expect(localStorage.getItem('quivet.ui.locale.v1')).toBe('en');
    expect(localStorage.getItem('vardeck.ui.locale.v1')).toBeNull();

    localStorage.setItem('vardeck.ui.locale.v1', 'fr');
    await freshI18n();
    expect(localStorage.getItem('quivet.ui.locale.v1')).toBe('en');
    expect(localStorage.getItem('vardeck.ui.locale.v1')).toBe('fr');
  });

  it('setLocale stores the choice and mirrors it to the document', async () => {
    const { i18n, t } = await freshI18n();
    i18n.init();
    i18n.setLocale('en');
    expect(localStorage.getItem('quivet.ui.locale.v1')).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(t('common.cancel')).toBe('Cancel');
  });

  it.each(['en-GB', 'EN', 'fr-CA', 'de-DE', 'fr_FR', '', undefined])('narrowLocale(%s)', async (raw) => {
    const { narrowLocale } = await freshI18n();
    const expected = { 'en-GB': 'en', EN: 'en', 'fr-CA': 'fr' }[raw as string];
    expect(narrowLocale(raw)).toBe(expected);
  });
});

describe('lookup', () => {
  it.each([
    // key, params, french, english
    ['statusBar.counter.words', { count: 0 }, 'mot', 'words'],
    ['statusBar.counter.words', { count: 1 }, 'mot', 'word'],
    ['statusBar.counter.words', { count: 1.5 }, 'mot', 'words'],
    ['statusBar.counter.words', { count: 1000000 }, 'mots', 'words'],
    ['statusBar.counter.words', {}, 'mot', 'words'],
    ['statusBar.lineCount', { count: '1' }, '1 ligne', '1 lines'],
    ['sidebar.count.imported', { count: 1 }, 'Fichier importé', 'File imported'],
    ['sidebar.count.imported', { count: 3 }, '3 fichiers importés', '3 files imported'],
    ['frontmatter.keyCount', { count: 0 }, '0\u00a0clé', '0 keys'],
    ['common.errorWithDetail', { message: 'Export impossible', error: 'disk full' }, 'Export impossible\u202f: disk full', 'Export impossible: disk full'],
    ['sidebar.confirm.deleteFileTitle', { name: '{path}' }, 'Supprimer {path}', 'Delete {path}'],
    ['statusBar.lineCount', { count: 1500 }, '1500 lignes', '1500 lines']
  ] as const)('%s %j', async (key, params, french, english) => {
    const { i18n, t } = await freshI18n();
    expect(t(key, params)).toBe(french);
    i18n.setLocale('en');
    expect(t(key, params)).toBe(english);
  });

  it("chooses singular and plural as each language's own rules do", async () => {
    const { selectPlural } = await freshI18n();
    const counts = [-2, -1, 0, 0.5, 1, 1.5, 2, 3, 11, 21, 101, 1_000_000, Number.NaN];
    for (const locale of ['en', 'fr'] as const) {
      const rules = new Intl.PluralRules(locale);
      for (const count of counts) {
        expect([locale, count, selectPlural({ one: 'one', other: 'other' }, locale, count)]).toEqual([
          locale,
          count,
          rules.select(count) === 'one' ? 'one' : 'other'
        ]);
      }
    }
  });

  it('composes the folder delete message from its parts', async () => {
    const { t } = await freshI18n();
    const parts = [t('sidebar.count.files', { count: 2 }), t('sidebar.count.folders', { count: 1 })].join(' + ');
    const blast = t('sidebar.confirm.blast', { parts });
    expect(t('sidebar.confirm.deleteFolderMsg', { path: 'notes', blast })).toBe(
      'Le dossier "notes" et 2 fichiers + 1 sous-dossier sera supprimé du disque. Cette action est irréversible.'
    );
  });

  it('keeps a missing placeholder visible and warns about it', async () => {
    const { interpolate } = await freshI18n();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(interpolate('Configure {app}')).toBe('Configure {app}');
    expect(warn).toHaveBeenCalledWith('i18n: missing param "app" in "Configure {app}"');
  });

  it('formats numbers in the conventions of the language', async () => {
    const { i18n, n } = await freshI18n();
    expect(n(1234)).toBe('1\u202f234');
    expect(n(12.34, { maximumFractionDigits: 1 })).toBe('12,3');
    i18n.setLocale('en');
    expect(n(1234)).toBe('1,234');
    expect(n(12.34, { maximumFractionDigits: 1 })).toBe('12.3');
  });
});

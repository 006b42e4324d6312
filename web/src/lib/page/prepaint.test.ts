import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';

const template = readFileSync(resolve(process.cwd(), 'src/app.html'), 'utf8');
const [themeScript, languageScript] = [...template.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

const root = document.documentElement;

function reset() {
  localStorage.clear();
  root.removeAttribute('style');
  root.removeAttribute('data-theme');
  root.removeAttribute('data-starting');
  root.setAttribute('lang', 'fr');
  document.getElementById('quivet-boot')?.remove();
}

/** The start-up state the program writes into the page, with these appearance settings. */
function carryAppearance(appearance: unknown) {
  const element = document.createElement('script');
  element.type = 'application/json';
  element.id = 'quivet-boot';
  element.textContent = JSON.stringify({ config: { version: 1, vaults: [] }, settings: { appearance } });
  document.head.append(element);
}

function systemPrefersDark(dark: boolean) {
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (query: string) => ({ matches: query.includes('dark') ? dark : !dark, media: query }) as MediaQueryList
  );
}

afterEach(reset);

describe('theme before the first paint', () => {
  it('paints Sage without cached variables, whatever theme id is cached', () => {
    reset();
    localStorage.setItem('quivet.theme.cache', 'forest');
    new Function(themeScript)();
    expect(root.getAttribute('data-theme')).toBe('sage');
    expect(root.style.getPropertyValue('--color-bg')).toBe('#1d1f22');
    expect(root.style.getPropertyValue('--color-accent')).toBe('#82b89a');
  });

  it('replays cached variables under theme names only, and the cached id', () => {
    reset();
    localStorage.setItem(
      'quivet.theme.vars.v1',
      JSON.stringify({
        '--color-bg': '#ffffff',
        '--shadow-md': '0 1px 2px #000',
        '--gradient-ambient': 'none',
        '--evil': 'red',
        'color}body{display:none': 'x',
        '--color-text-body': 12
      })
    );
    localStorage.setItem('vardeck.theme.cache', 'vardeck-light');
    new Function(themeScript)();
    expect(root.style.getPropertyValue('--color-bg')).toBe('#ffffff');
    expect(root.style.getPropertyValue('--shadow-md')).toBe('0 1px 2px #000');
    expect(root.style.getPropertyValue('--evil')).toBe('');
    expect(root.style.getPropertyValue('--color-text-body')).toBe('');
    expect(document.querySelectorAll('style#qv-theme-preinit')).toHaveLength(0);
    expect(root.getAttribute('data-theme')).toBe('vardeck-light');
  });

  it.each([
    ['always-light', true, 'vardeck-light', '#f7f8f5'],
    ['system', false, 'vardeck-light', '#f7f8f5'],
    ['system', true, 'sage', '#1d1f22'],
    ['always-dark', false, 'sage', '#1d1f22']
  ])('without cached variables, follows the start-up state: mode %s, system dark %s paints %s', (mode, dark, id, bg) => {
    reset();
    systemPrefersDark(dark);
    carryAppearance({ themeMode: mode, lightTheme: 'rose', darkTheme: 'forest' });
    new Function(themeScript)();
    expect(root.getAttribute('data-theme')).toBe(id);
    expect(root.style.getPropertyValue('--color-bg')).toBe(bg);
    expect(root.hasAttribute('data-starting')).toBe(true);
  });

  it('prefers the cached variables to the start-up state, and paints Sage when that state is unreadable', () => {
    reset();
    systemPrefersDark(false);
    carryAppearance({ themeMode: 'always-light' });
    localStorage.setItem('quivet.theme.vars.v1', '{"--color-bg":"#010101"}');
    new Function(themeScript)();
    expect(root.style.getPropertyValue('--color-bg')).toBe('#010101');
    reset();
    carryAppearance({ themeMode: 'always-light' });
    document.getElementById('quivet-boot')!.textContent = '{"settings": ';
    new Function(themeScript)();
    expect(root.getAttribute('data-theme')).toBe('sage');
  });

  it('leaves data-theme unset when variables are cached without an id, and paints Sage for broken JSON', () => {
    reset();
    localStorage.setItem('quivet.theme.vars.v1', '{"--color-bg":"#010101"}');
    new Function(themeScript)();
    expect(root.hasAttribute('data-theme')).toBe(false);
    reset();
    localStorage.setItem('quivet.theme.vars.v1', '{not json');
    new Function(themeScript)();
    expect(root.getAttribute('data-theme')).toBe('sage');
  });
});

describe('language before the first paint', () => {
  it.each([
    [{}, 'en-GB', 'en'],
    [{}, 'de-DE', 'fr'],
    [{ 'quivet.ui.locale.v1': 'fr' }, 'en-US', 'fr'],
    [{ 'vardeck.ui.locale.v1': 'EN-us' }, 'fr-FR', 'en'],
    [{ 'quivet.ui.locale.v1': 'es', 'vardeck.ui.locale.v1': 'en' }, 'fr', 'en']
  ])('storage %j and system %s give %s', (stored, system, lang) => {
    reset();
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(system);
    new Function(languageScript)();
    expect(root.getAttribute('lang')).toBe(lang);
    expect(localStorage.getItem('vardeck.ui.locale.v1')).toBe((stored as Record<string, string>)['vardeck.ui.locale.v1'] ?? null);
  });
});

describe('pre-paint and the theme engine agree', () => {
  it('paints the built-in Sage and Vardeck Light, and the family of cached colours', async () => {
    const { BUILTIN_THEMES, themeToCssVars } = await import('$lib/theming');
    reset();
    new Function(themeScript)();
    for (const [name, value] of Object.entries(themeToCssVars(BUILTIN_THEMES.sage))) {
      expect(root.style.getPropertyValue(name), name).toBe(value);
    }
    expect(root.style.colorScheme).toBe('dark');
    reset();
    carryAppearance({ themeMode: 'always-light' });
    new Function(themeScript)();
    for (const [name, value] of Object.entries(themeToCssVars(BUILTIN_THEMES['vardeck-light']))) {
      expect(root.style.getPropertyValue(name), name).toBe(value);
    }
    expect(root.style.colorScheme).toBe('light');
    for (const id of ['vardeck-light', 'rose', 'forest', 'editor']) {
      reset();
      localStorage.setItem('quivet.theme.vars.v1', JSON.stringify(themeToCssVars(BUILTIN_THEMES[id])));
      new Function(themeScript)();
      expect(root.style.colorScheme, id).toBe(BUILTIN_THEMES[id].appearance);
    }
  });
});

// The interface's frame in the real window: chrome strip, window controls, status bar and
// content column, in French and then in English, and closing through the page.
import { assert, test } from '../lib/harness.mjs';
import { saveScreenShot } from '../lib/shots.mjs';

const TEXTS = {
  fr: { collapse: 'Replier la sidebar', minimize: 'Réduire', maximize: 'Agrandir', close: 'Fermer', statusBar: 'Barre de statut', noVault: 'Aucun vault' },
  en: { collapse: 'Collapse sidebar', minimize: 'Minimize', maximize: 'Maximize', close: 'Close', statusBar: 'Status bar', noVault: 'No vault' },
};

async function waitForFrame(t) {
  await t.browser.waitUntil(() => t.browser.execute(() => !!document.querySelector('footer.status-bar')), {
    timeout: 10000,
    timeoutMsg: 'the status bar never appeared',
  });
  // The window controls appear once the host system has answered.
  await t.browser.waitUntil(() => t.browser.execute(() => document.querySelectorAll('.window-controls button').length === 3), {
    timeout: 5000,
    timeoutMsg: 'the window controls never appeared',
  });
}

async function frame(t) {
  return t.browser.execute(() => {
    const label = (el) => el && el.getAttribute('aria-label');
    return {
      lang: document.documentElement.lang,
      theme: document.documentElement.getAttribute('data-theme'),
      background: getComputedStyle(document.documentElement).getPropertyValue('--color-bg').trim(),
      sidebarToggle: label(document.querySelector('header.chrome > button')),
      controls: [...document.querySelectorAll('.window-controls button')].map(label),
      statusBar: label(document.querySelector('footer.status-bar')),
      statusText: document.querySelector('footer.status-bar .zone.left').textContent.trim(),
      content: !!document.querySelector('main.content'),
    };
  });
}

async function chooseLanguage(t, locale) {
  // What the language switch of the settings page stores, then a fresh page.
  await t.browser.execute((value) => localStorage.setItem('quivet.ui.locale.v1', value), locale);
  await t.browser.refresh();
  await waitForFrame(t);
}

function assertFrame(seen, locale) {
  const text = TEXTS[locale];
  assert.equal(seen.lang, locale);
  assert.equal(seen.sidebarToggle, text.collapse);
  assert.deepEqual(seen.controls, [text.minimize, text.maximize, text.close]);
  assert.equal(seen.statusBar, text.statusBar);
  assert.equal(seen.statusText, text.noVault);
  assert.ok(seen.content, 'the content column is missing');
}

test('first start paints the theme the settings choose for the system, and follows the system language', async (t) => {
  await waitForFrame(t);
  const seen = await frame(t);
  // The first frame is Sage until the settings load; then the default settings follow the
  // system, whose light or dark preference picks the slot.
  const systemDark = await t.browser.execute(() => matchMedia('(prefers-color-scheme: dark)').matches);
  const expected = systemDark ? ['vardeck-dark', 'rgb(10, 9, 8)'] : ['vardeck-light', 'rgb(247, 248, 245)'];
  assert.deepEqual([seen.theme, seen.background], expected);
  assert.ok(seen.lang === 'fr' || seen.lang === 'en', `unexpected language ${seen.lang}`);
  assertFrame(seen, seen.lang);
  if (process.env.QUIVET_E2E_SCREENSHOTS) {
    // Give the web process a moment to paint before the capture.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await saveScreenShot(`${process.env.QUIVET_E2E_SCREENSHOTS}/first-start.png`);
  }
});

test('the chrome, window controls and status bar read in French, then in English after a switch', async (t) => {
  await waitForFrame(t);
  await chooseLanguage(t, 'fr');
  assertFrame(await frame(t), 'fr');
  await chooseLanguage(t, 'en');
  assertFrame(await frame(t), 'en');
});

test('the sidebar button flips its label when pressed', async (t) => {
  await waitForFrame(t);
  await chooseLanguage(t, 'fr');
  await t.browser.$('header.chrome > button').click();
  const label = await t.browser.execute(() => document.querySelector('header.chrome > button').getAttribute('aria-label'));
  assert.equal(label, 'Déplier la sidebar');
});

test('the close button closes the window through the page and the program exits with 0', async (t) => {
  await waitForFrame(t);
  // The page answers the close request; with nothing to save it destroys the window.
  await t.browser.execute(() => document.querySelector('.window-controls button:last-child').click());
  assert.equal(await t.waitForExit(), 0);
});

// Themes as a user meets them: the Appearance page recolours the window for every built-in theme
// in both families (with a picture of each, in QUIVET_E2E_SCREENSHOTS or /tmp/theme-shots), an
// edit of a built-in is saved as a theme file and Reset removes it, and a user theme file with an
// unsafe value is refused while the others load.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assert, test } from '../lib/harness.mjs';
import { eventually, readSettings } from '../lib/files.mjs';
import { openNoteFromRecentFiles, NOTE_EDITOR } from '../lib/notes.mjs';
import { saveScreenShot } from '../lib/shots.mjs';

const SHOTS = process.env.QUIVET_E2E_SCREENSHOTS || '/tmp/theme-shots';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const LIGHT = [
  ['vardeck-light', '#f7f8f5'],
  ['terracotta', '#faf9f5'],
  ['rose', '#faf4ed'],
  ['amber', '#fdf6e3'],
  ['ink', '#f8f6f1'],
  ['plum', '#fbfafc'],
];
const DARK = [
  ['vardeck-dark', '#0a0908'],
  ['forest', '#1c211b'],
  ['zelto', '#231517'],
  ['sage', '#1d1f22'],
  ['terminal', '#1e1f22'],
  ['editor', '#0f0f0f'],
];

/** The registered colour properties make the page report colours as rgb(). */
const rgb = (hex) => `rgb(${parseInt(hex.slice(1, 3), 16)}, ${parseInt(hex.slice(3, 5), 16)}, ${parseInt(hex.slice(5, 7), 16)})`;

async function waitFor(t, condition, message, timeout = 10000) {
  await t.browser.waitUntil(condition, { timeout, timeoutMsg: message });
}

/** What the page paints now: the root's theme, background variable and colour scheme, and the slider's. */
const painted = (t) =>
  t.browser.execute(() => {
    const root = document.documentElement;
    // The width slider when a note is open, else the settings search field: native controls both.
    const slider = document.querySelector('input[type="range"]') ?? document.querySelector('input[type="search"]');
    return {
      theme: root.getAttribute('data-theme'),
      bg: getComputedStyle(root).getPropertyValue('--color-bg').trim(),
      scheme: getComputedStyle(root).colorScheme,
      slider: slider ? getComputedStyle(slider).colorScheme : null,
      body: getComputedStyle(document.body).backgroundColor,
    };
  });

const SETTINGS_WORDS = { en: ['Open settings', 'Appearance'], fr: ['Ouvrir les réglages', 'Apparence'] };

async function openAppearance(t, locale = 'en') {
  const [open, section] = SETTINGS_WORDS[locale];
  await t.browser.execute((value) => localStorage.setItem('quivet.ui.locale.v1', value), locale);
  await t.browser.refresh();
  await (await t.browser.$(`button[aria-label="${open}"]`)).waitForClickable({ timeout: 10000 });
  await (await t.browser.$(`button[aria-label="${open}"]`)).click();
  await (await t.browser.$(`button.rail-item=${section}`)).click();
  await (await t.browser.$('[data-settings-section="appearance"]')).waitForDisplayed({ timeout: 10000 });
}

/**
 * Stores "always dark" with `id` in the dark slot and starts the program again on it. Written
 * while the program is closed: a first launch's page may still write its own settings over a
 * file written beside it.
 */
/** Restarts with the dark slot set to `id`; `whileStopped` runs once the program has exited. */
async function restartInDarkTheme(t, id, whileStopped = () => {}) {
  const settings = await t.resolves('settings_read');
  settings.appearance.themeMode = 'always-dark';
  settings.appearance.darkTheme = id;
  await t.endSession();
  await t.waitForExit(15000);
  fs.writeFileSync(path.join(t.configDir, 'settings.json'), JSON.stringify(settings, null, 2));
  whileStopped();
  await t.launch();
}

async function shot(t, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await sleep(500);
  await saveScreenShot(path.join(SHOTS, `${name}.png`));
}

test('every built-in theme recolours the window and its native controls in its family', async (t) => {
  await openAppearance(t);
  let index = 0;
  for (const [mode, slot, themes, scheme] of [
    ['always-light', 'light', LIGHT, 'light'],
    ['always-dark', 'dark', DARK, 'dark'],
  ]) {
    await (await t.browser.$(`button[data-mode="${mode}"]`)).click();
    await (await t.browser.$(`button[data-slot="${slot}"]`)).click();
    for (const [id, bg] of themes) {
      await (await t.browser.$(`button[data-theme-card="${id}"]`)).click();
      await waitFor(t, async () => (await painted(t)).theme === id, `${id} was never applied`);
      const now = await painted(t);
      assert.equal(now.bg, rgb(bg), id);
      assert.equal(now.scheme, scheme, id);
      assert.equal(now.slider, scheme, `${id}: a native control`);
      index += 1;
      await shot(t, `${String(index).padStart(2, '0')}-${id}`);
    }
  }
  await waitFor(t, () => readSettings(t)?.appearance.darkTheme === 'editor', 'settings.json never took the dark theme');
  const stored = readSettings(t).appearance;
  assert.deepEqual([stored.themeMode, stored.lightTheme, stored.darkTheme], ['always-dark', 'plum', 'editor']);

  // The next start paints the stored theme; the status bar button then steps to "system".
  await t.browser.refresh();
  await waitFor(t, async () => (await painted(t)).theme === 'editor', 'the stored theme was not painted after a restart');
  await (await t.browser.$('button.theme')).click();
  await waitFor(t, () => readSettings(t)?.appearance.themeMode === 'system', 'the theme button did not step the mode');
});

test('editing Sage writes its theme file, and Reset removes it', async (t) => {
  await openAppearance(t);
  await (await t.browser.$('button[data-mode="always-dark"]')).click();
  await (await t.browser.$('button[data-slot="dark"]')).click();
  await (await t.browser.$('button[data-theme-card="sage"]')).click();
  await (await t.browser.$('[data-theme-editor="sage"]')).waitForDisplayed({ timeout: 10000 });
  const field = await t.browser.$('[data-swatch="accent"] input');
  await field.click();
  await t.browser.execute(() => {
    const input = document.querySelector('[data-swatch="accent"] input');
    input.select();
  });
  // Typed keys that repeat the one before are dropped by the driver, so the value has none.
  await t.browser.keys('#e05a3c');
  await waitFor(
    t,
    async () => (await t.browser.execute(() => getComputedStyle(document.documentElement).getPropertyValue('--color-accent').trim())) === rgb('#e05a3c'),
    'the accent was not previewed'
  );
  await t.browser.keys('Enter');
  const file = path.join(t.configDir, 'themes', 'sage.json');
  await waitFor(t, () => fs.existsSync(file), 'sage.json was never written');
  const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.equal(saved.id, 'sage');
  assert.equal(saved.colors.accent, '#e05a3c');
  assert.equal(saved.colors.bg, '#1d1f22');
  const status = await t.browser.$('[data-editor-state]');
  await waitFor(t, async () => (await status.getAttribute('data-editor-state')) === 'modified', 'the editor does not say modified');
  assert.match(await status.getText(), /Modified — not saved/);
  await shot(t, 'sage-edited');

  await (await t.browser.$('button[data-action="reset"]')).click();
  await waitFor(t, () => !fs.existsSync(file), 'Reset left sage.json behind');
  await waitFor(t, async () => (await status.getAttribute('data-editor-state')) === 'clean', 'the editor is not clean after Reset');
  assert.equal(await t.browser.execute(() => getComputedStyle(document.documentElement).getPropertyValue('--color-accent').trim()), rgb('#82b89a'));
});

test('a user theme file with an unsafe value is refused and the others load', async (t) => {
  const folder = path.join(t.configDir, 'themes');
  const base = { format: 1, name: 'Night Owl', appearance: 'dark', colors: { bg: '#101820', accent: '#e0a040' } };
  // Written while the program is stopped: the running one lists the folder after its first
  // screen, and had it seen them first, it would have told of the refused files, and the start
  // below, told already, would rightly stay silent.
  await restartInDarkTheme(t, 'night-owl', () => {
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'night-owl.json'), JSON.stringify(base, null, 2));
    fs.writeFileSync(
      path.join(folder, 'sneaky.json'),
      JSON.stringify({ ...base, name: 'Sneaky', colors: { bg: 'url(https://example.invalid/track.png)' } })
    );
    fs.writeFileSync(path.join(folder, 'broken.json'), '{ not json');
  });
  // The start tells of the refused files once; forgotten here, the English page tells again.
  await (await t.browser.$('.toast.warning')).waitForExist({ timeout: 15000 });
  await t.browser.execute(() => localStorage.removeItem('quivet.theme.refused.v1'));
  await openAppearance(t);
  await waitFor(t, async () => (await painted(t)).theme === 'night-owl', 'the user theme was not applied');
  assert.equal((await painted(t)).bg, rgb('#101820'));
  assert.equal(await (await t.browser.$('button[data-theme-card="night-owl"]')).isExisting(), true);
  assert.equal(await (await t.browser.$('button[data-theme-card="sneaky"]')).isExisting(), false);
  assert.equal(await (await t.browser.$('button[data-theme-card="broken"]')).isExisting(), false);
  // One notice sums up the refused files; each file's reason waits behind its details button.
  await (await t.browser.$('.toast.warning')).waitForExist({ timeout: 15000 });
  const notices = await t.browser.$$('.toast.warning');
  assert.equal(notices.length, 1);
  assert.match(await notices[0].getText(), /2 theme files were not loaded: (sneaky\.json, broken\.json|broken\.json, sneaky\.json)/);
  await (await notices[0].$('button.more')).click();
  const details = await (await notices[0].$('.details')).getText();
  assert.match(details, /sneaky\.json — The color “bg” is unsafe or invalid\./);
  assert.match(details, /broken\.json — The text is not valid JSON\./);
  await shot(t, 'user-theme');

  // The user theme's editor says it is saved; New theme makes a named copy.
  assert.match(await (await t.browser.$('[data-editor-state]')).getText(), /Saved/);
  await (await t.browser.$('button.new')).click();
  await waitFor(t, () => fs.existsSync(path.join(folder, 'night-owl-copy.json')), 'New theme wrote no copy');
  assert.equal(JSON.parse(fs.readFileSync(path.join(folder, 'night-owl-copy.json'), 'utf8')).name, 'Night Owl copy');
  await waitFor(t, () => readSettings(t)?.appearance.darkTheme === 'night-owl-copy', 'the copy was not selected');
});

test('a renamed new theme keeps its new name through the next colour edit', async (t) => {
  await openAppearance(t);
  await (await t.browser.$('button[data-mode="always-dark"]')).click();
  await (await t.browser.$('button[data-slot="dark"]')).click();
  await (await t.browser.$('button[data-theme-card="sage"]')).click();
  await (await t.browser.$('button.new')).click();
  const file = path.join(t.configDir, 'themes', 'sage-copy.json');
  await waitFor(t, () => fs.existsSync(file), 'New theme wrote no copy');
  // The copy's name is open for editing, its text selected: typing replaces it.
  const input = await t.browser.$('input.rename');
  await input.waitForDisplayed({ timeout: 10000 });
  await waitFor(t, () => t.browser.execute(() => document.activeElement?.classList.contains('rename')), 'the name field has no focus');
  await t.browser.keys('Dusk');
  await t.browser.keys('Enter');
  await waitFor(t, () => JSON.parse(fs.readFileSync(file, 'utf8')).name === 'Dusk', 'the rename was not written');
  const editor = await t.browser.$('[data-theme-editor="sage-copy"]');
  await waitFor(t, async () => (await editor.$('.title strong').getText()) === 'Dusk', 'the editor still shows the old name');

  const field = await t.browser.$('[data-swatch="accent"] input');
  await field.click();
  await t.browser.execute(() => document.querySelector('[data-swatch="accent"] input').select());
  await t.browser.keys('#d0a050');
  await t.browser.keys('Enter');
  await waitFor(t, () => JSON.parse(fs.readFileSync(file, 'utf8')).colors.accent === '#d0a050', 'the colour was not saved');
  assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).name, 'Dusk');
  await shot(t, 'renamed-theme-after-edit');
  const cardText = await t.browser.execute(() => document.querySelector('[data-theme-card="sage-copy"]')?.textContent ?? '');
  assert.match(cardText, /Dusk/);
});

/** Every segment of the theme panel's mode selector, as laid out: label, its own and visible widths. */
const modeSegments = (t) =>
  t.browser.execute(() => {
    const panel = document.querySelector('[data-theme-panel]').getBoundingClientRect();
    const group = document.querySelector('[data-theme-panel] [role="radiogroup"]');
    const box = group.getBoundingClientRect();
    return [...group.querySelectorAll('button[data-mode]')].map((button) => {
      const label = button.querySelector('span');
      const rect = button.getBoundingClientRect();
      return {
        text: label.textContent.trim(),
        clipped: label.scrollWidth > label.clientWidth + 1 || button.scrollWidth > button.clientWidth + 1,
        inside: rect.left >= box.left - 0.5 && rect.right <= box.right + 0.5 && box.right <= panel.right + 0.5,
      };
    });
  });

test("the theme panel's mode selector shows every mode whole, in English and in French", async (t) => {
  await openNoteFromRecentFiles(t, '# Note\n');
  for (const [locale, find, labels] of [
    ['en', 'theme panel', ['Follow system', 'Always light', 'Always dark']],
    ['fr', 'panneau', ['Suivre le système', 'Toujours clair', 'Toujours sombre']],
  ]) {
    if (locale !== 'en') {
      await t.browser.execute((value) => localStorage.setItem('quivet.ui.locale.v1', value), locale);
      await t.browser.refresh();
      const row = await t.browser.$('[data-section="files"] button.row');
      await row.waitForDisplayed({ timeout: 10000 });
      await row.click();
    }
    await t.browser.$(NOTE_EDITOR).waitForExist({ timeout: 10000 });
    await t.browser.keys(['Control', 'k']);
    await (await t.browser.$('.palette-input')).waitForDisplayed({ timeout: 10000 });
    for (const key of find) await t.browser.keys(key);
    await waitFor(t, async () => (await t.browser.$$('.palette-row')).length > 0, 'the palette found no theme panel command');
    await t.browser.keys('Enter');
    await (await t.browser.$('[data-theme-panel]')).waitForDisplayed({ timeout: 10000 });
    // Measured once the panel has finished coming in: its geometry is the one that stays.
    await waitFor(t, () => t.browser.execute(() => document.getAnimations().every((a) => a.playState !== 'running')), 'the theme panel never settled');
    const segments = await modeSegments(t);
    await shot(t, `theme-panel-modes-${locale}`);
    assert.deepEqual(segments.map((segment) => segment.text), labels);
    for (const segment of segments) {
      assert.equal(segment.clipped, false, `${locale}: "${segment.text}" is cut`);
      assert.equal(segment.inside, true, `${locale}: "${segment.text}" lies outside the selector`);
    }
  }
});

/** An XSETTINGS manager on the test's display: the desktop's theme as GTK programs read it. */
function desktopSettings(t) {
  const conf = path.join(t.dir, 'xsettingsd.conf');
  const set = (theme) => fs.writeFileSync(conf, `Net/ThemeName "${theme}"\n`);
  set('Adwaita');
  const daemon = spawn('xsettingsd', ['-c', conf], { stdio: 'ignore', env: process.env });
  /** The theme name the display's XSETTINGS manager answers with, or null while none answers. */
  const served = () => /Net\/ThemeName\s+"([^"]*)"/.exec(spawnSync('dump_xsettings', { encoding: 'utf8', env: process.env }).stdout ?? '')?.[1] ?? null;
  return {
    ready: () => eventually(() => served() === 'Adwaita', 'xsettingsd never took the display'),
    change(theme) {
      set(theme);
      daemon.kill('SIGHUP');
    },
    stop: () => daemon.kill('SIGTERM'),
  };
}

const prefersDark = (t) => t.browser.execute(() => window.matchMedia('(prefers-color-scheme: dark)').matches);

test('"Follow system" follows the desktop both ways, whatever mode the window showed before', async (t) => {
  const desktop = desktopSettings(t);
  try {
    await desktop.ready();
    await openAppearance(t);
    // A light desktop: once "Always dark" has been shown, "Follow system" still shows light.
    await (await t.browser.$('button[data-mode="always-dark"]')).click();
    await waitFor(t, async () => (await painted(t)).scheme === 'dark', '"Always dark" was not applied');
    // Stored after the window's theme call went out: the native side has had it by then.
    await waitFor(t, () => readSettings(t)?.appearance.themeMode === 'always-dark', 'settings.json never took "Always dark"');
    await (await t.browser.$('button[data-mode="system"]')).click();
    await waitFor(t, async () => (await painted(t)).scheme === 'light', '"Follow system" shows dark on a light desktop');
    assert.equal(await prefersDark(t), false);

    desktop.change('Adwaita-dark');
    await waitFor(t, async () => (await painted(t)).scheme === 'dark', 'the desktop turning dark was not followed');
    await shot(t, 'follow-system-dark');
    desktop.change('Adwaita');
    await waitFor(t, async () => (await painted(t)).scheme === 'light', 'the desktop turning light again was not followed');
    assert.equal(await prefersDark(t), false);
    await shot(t, 'follow-system-light');
  } finally {
    desktop.stop();
  }
});

test('the window background of the last theme is kept for the next start, before its page draws', async (t) => {
  // The program paints its window in this colour until the web view has drawn its first frame.
  const remembered = path.join(t.dir, 'cache', 'com.zelto.quivet', 'window-background');
  const read = () => (fs.existsSync(remembered) ? fs.readFileSync(remembered, 'utf8') : null);
  await openAppearance(t);
  await (await t.browser.$('button[data-mode="always-dark"]')).click();
  await (await t.browser.$('button[data-slot="dark"]')).click();
  await (await t.browser.$('button[data-theme-card="forest"]')).click();
  await waitFor(t, () => read() === '#1c211bff\n', `the window background was not kept (${JSON.stringify(read())})`);
  await (await t.browser.$('button[data-theme-card="vardeck-dark"]')).click();
  await waitFor(t, () => read() === '#0a0908ff\n', `a second theme did not replace it (${JSON.stringify(read())})`);

  // A restart keeps it until the page sets it again (to the same theme).
  await t.endSession();
  await t.waitForExit(10000);
  fs.writeFileSync(remembered, 'not a colour');
  await t.launch();
  await waitFor(t, async () => (await painted(t)).theme === 'vardeck-dark', 'the stored theme was not painted after a restart');
  await waitFor(t, () => read() === '#0a0908ff\n', `an unreadable file was not replaced (${JSON.stringify(read())})`);
});

/** A user theme file in the themes folder, the dark slot set to it, and the Appearance page open. */
async function withUserTheme(t, id, name) {
  const folder = path.join(t.configDir, 'themes');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, `${id}.json`);
  const theme = { format: 1, id, name, appearance: 'dark', colors: { bg: '#101820', accent: '#e0a040' } };
  fs.writeFileSync(file, JSON.stringify(theme, null, 2));
  await restartInDarkTheme(t, id);
  await openAppearance(t);
  await waitFor(t, async () => (await painted(t)).theme === id, `${id} was not applied`);
  return { folder, file };
}

/** Sets a field's whole text as typing would (the driver drops repeated letters), then fires its input. */
const fill = (t, selector, text) =>
  t.browser.execute(
    (where, value) => {
      const field = document.querySelector(where);
      field.focus();
      field.value = value;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    },
    selector,
    text
  );

const readTheme = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

test('a name or a JSON edit the loader would refuse is refused where it is typed, and the theme stays', async (t) => {
  const { file } = await withUserTheme(t, 'night-owl', 'Night Owl');

  // Renaming to 70 characters: the reason shows beside the field, Enter does not take it.
  await t.browser.execute(() => document.querySelector('[data-theme-card="night-owl"] + .rename-button').click());
  const rename = await t.browser.$('input.rename');
  await rename.waitForDisplayed({ timeout: 10000 });
  await fill(t, 'input.rename', 'A'.repeat(70));
  const reason = await t.browser.$('.field-refusal');
  await reason.waitForDisplayed({ timeout: 10000 });
  assert.equal(await reason.getText(), 'The name must have 1 to 64 characters.');
  assert.equal(await rename.getAttribute('aria-invalid'), 'true');
  await t.browser.keys('Enter');
  assert.equal(await rename.isDisplayed(), true, 'Enter took a name the loader would refuse');
  await shot(t, 'rename-refused');
  // Leaving the field keeps the name the theme had.
  await t.browser.keys('Escape');
  await (await t.browser.$('button[data-theme-card="night-owl"]')).waitForDisplayed({ timeout: 10000 });
  assert.equal(readTheme(file).name, 'Night Owl');

  // A JSON edit of 300 KB: refused in the view with its reason; the file and the theme stay.
  await (await t.browser.$('[data-theme-editor="night-owl"] .head button')).click();
  await (await t.browser.$('textarea.json')).waitForDisplayed({ timeout: 10000 });
  const big = JSON.stringify({ ...readTheme(file), notes: 'x'.repeat(300 * 1024) }, null, 2);
  await fill(t, 'textarea.json', big);
  const problems = await t.browser.$('[data-json-problems]');
  await problems.waitForDisplayed({ timeout: 10000 });
  assert.equal(await problems.getText(), 'The file is larger than 256 KiB.');
  assert.match(await (await t.browser.$('[data-json-help]')).getText(), /Invalid JSON — keeping the last valid colors\./);
  await shot(t, 'json-too-large');
  // A valid edit after it is saved: the view was not stuck.
  await fill(t, 'textarea.json', JSON.stringify({ ...readTheme(file), colors: { bg: '#101820', accent: '#40a0e0' } }, null, 2));
  await waitFor(t, () => readTheme(file).colors.accent === '#40a0e0', 'a valid JSON edit was not saved');
  assert.ok(fs.statSync(file).size < 4096);
  await waitFor(t, async () => (await painted(t)).theme === 'night-owl', 'the theme did not stay');
  assert.equal(await (await t.browser.$('button[data-theme-card="night-owl"]')).isExisting(), true);
});

test('a copy of a theme with a 62-character name is shortened to load, and is shown', async (t) => {
  const long = 'Late Night Harbour Lights Over The Old Town And Its Quiet Roof';
  assert.equal(long.length, 62);
  const { folder, file } = await withUserTheme(t, 'harbour', long);
  await (await t.browser.$('button.new')).click();
  const copyFile = path.join(folder, 'harbour-copy.json');
  await waitFor(t, () => fs.existsSync(copyFile), 'New theme wrote no copy');
  const copy = readTheme(copyFile);
  assert.equal(copy.name, 'Late Night Harbour Lights Over The Old Town And Its Quiet R copy');
  assert.ok(copy.name.length <= 64);
  // The copy loads: it is selected, shown and painted; the original is still there.
  await waitFor(t, () => readSettings(t)?.appearance.darkTheme === 'harbour-copy', 'the copy was not selected');
  await t.browser.keys('Escape');
  await waitFor(t, async () => (await painted(t)).theme === 'harbour-copy', 'the copy was not applied');
  assert.equal(await (await t.browser.$('button[data-theme-card="harbour-copy"]')).isExisting(), true);
  assert.equal(readTheme(file).name, long);
  assert.equal(await (await t.browser.$('button[data-theme-card="harbour"]')).isExisting(), true);
});

test('the theme editor shows every swatch label whole, down to the narrowest window, in both languages', async (t) => {
  for (const [locale, labels] of [
    ['en', ['Accent', 'Background', 'Surface', 'Text', 'Secondary text', 'Borders']],
    ['fr', ['Accent', 'Fond', 'Surface', 'Texte', 'Texte secondaire', 'Bordures']],
  ]) {
    await openAppearance(t, locale);
    const editor = await t.browser.$('[data-theme-editor]');
    await editor.waitForDisplayed({ timeout: 10000 });
    for (const width of [1200, 1000, 900, 720]) {
      await t.browser.setWindowSize(width, 800);
      await t.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
      const rows = await t.browser.execute(() =>
        [...document.querySelectorAll('[data-theme-editor] .swatch-row')].map((row) => {
          const label = row.querySelector('.label');
          const box = label.getBoundingClientRect();
          const swatch = row.querySelector('.swatch').getBoundingClientRect();
          return {
            text: label.textContent.trim(),
            width: box.width,
            whole: label.scrollWidth <= label.clientWidth + 1 && label.scrollHeight <= label.clientHeight + 1,
            clear: box.right <= swatch.left + 0.5,
            inside: box.left >= 0 && box.right <= window.innerWidth,
          };
        })
      );
      assert.deepEqual(rows.map((row) => row.text), labels, `${locale} at ${width}`);
      for (const row of rows) {
        assert.ok(row.width >= 30 && row.whole && row.clear && row.inside, `${locale} at ${width}: ${JSON.stringify(row)}`);
      }
      if (width === 900) {
        await editor.scrollIntoView();
        await shot(t, `theme-editor-900-${locale}`);
      }
    }
    await t.browser.setWindowSize(1200, 800);
  }
});

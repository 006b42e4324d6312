// The settings page as a user meets it: opened with Ctrl+, or from the status bar, searched, a
// switch that reaches settings.json after the quiet time, export and import through the real file
// dialogs (answered with the keyboard through xdotool), and a picture of every section in French
// and in English. Pictures go to QUIVET_SETTINGS_SHOTS (default /tmp/settings-shots).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { deadline, sleep } from '../lib/deadline.mjs';
import { assert, skip, test } from '../lib/harness.mjs';
import { eventually, readSettings } from '../lib/files.mjs';
import { saveScreenShot } from '../lib/shots.mjs';

const SHOTS = process.env.QUIVET_SETTINGS_SHOTS || '/tmp/settings-shots';

async function openSettingsIn(t, locale) {
  await t.browser.execute((value) => localStorage.setItem('quivet.ui.locale.v1', value), locale);
  await t.browser.refresh();
  const button = await t.browser.$(`button[aria-label="${locale === 'en' ? 'Open settings' : 'Ouvrir les réglages'}"]`);
  await button.waitForDisplayed({ timeout: 15000 });
  await button.click();
  await t.browser.$('[data-settings-page]').waitForDisplayed({ timeout: 5000 });
}

const xdotool = (...args) => spawnSync('xdotool', args, { encoding: 'utf8', timeout: 10000 });

const visibleWindows = (title) =>
  xdotool('search', '--onlyvisible', '--name', `^${title}$`).stdout.trim().split('\n').filter(Boolean);

/**
 * Answers the file dialog titled `title` by typing `file` into it. The dialog is the toolkit's
 * own window of the program, so the keyboard reaches it under Xvfb like any window. Keys typed
 * before the dialog is ready are lost on a busy machine, so the answer is typed again until the
 * dialog closes. `kind` "open" types into the location entry (Ctrl+L), "save" into the name.
 */
async function answerFileDialog(title, file, kind) {
  for (const started = Date.now(); visibleWindows(title).length === 0; await sleep(200)) {
    if (Date.now() - started > deadline(10000)) throw new Error(`no dialog titled ${title}`);
  }
  for (let attempt = 1; attempt <= 4; attempt++) {
    const window = visibleWindows(title).pop();
    if (window === undefined) return;
    await sleep(400 * attempt);
    xdotool('windowfocus', '--sync', window);
    if (kind === 'open') xdotool('key', '--clearmodifiers', 'ctrl+l');
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', '20', file);
    await sleep(300);
    xdotool('key', 'Return');
    for (const started = Date.now(); Date.now() - started < deadline(3000); await sleep(200)) {
      if (visibleWindows(title).length === 0) return;
    }
  }
  throw new Error(`the dialog titled ${title} did not take the answer`);
}

/** The Advanced page's status line, or null while there is none. */
const statusLine = (t) =>
  t.browser.execute(() => {
    const line = document.querySelector('[data-advanced-status]');
    return line ? { kind: line.getAttribute('data-advanced-status'), text: line.textContent.trim() } : null;
  });

async function waitForStatus(t, kind, pattern) {
  await t.browser.waitUntil(
    async () => {
      const line = await statusLine(t);
      return line !== null && line.kind === kind && pattern.test(line.text);
    },
    { timeout: 10000, timeoutMsg: `no ${kind} status matching ${pattern}` }
  );
}

test('Ctrl+, opens the settings; the search finds export; a switch reaches settings.json', async (t) => {
  await t.browser.execute(() => localStorage.setItem('quivet.ui.locale.v1', 'en'));
  await t.browser.refresh();
  await t.browser.$('button[aria-label="Open settings"]').waitForDisplayed({ timeout: 15000 });
  await t.browser.keys(['Control', ',']);
  await t.browser.$('[data-settings-section="general"]').waitForDisplayed({ timeout: 5000 });

  const search = await t.browser.$('input[aria-label="Search settings"]');
  await search.setValue('  export ');
  const labels = await t.browser.execute(() => [...document.querySelectorAll('button.result')].map((result) => result.textContent.trim()));
  assert.deepEqual(labels, ['Export settings']);
  await t.browser.$('button.result=Export settings').click();
  assert.equal(await search.getValue(), '');
  await t.browser.$('[data-settings-section="advanced"]').waitForDisplayed({ timeout: 5000 });

  await t.browser.$('.rail-item*=General').click();
  const spell = await t.browser.$('[role="switch"][aria-labelledby="general-spell-check-label"]');
  await spell.waitForDisplayed({ timeout: 5000 });
  const before = readSettings(t);
  assert.notEqual(before?.editor.spellCheck, false);
  await spell.click();
  const clicked = Date.now();
  assert.equal(await spell.getAttribute('aria-checked'), 'false');
  await eventually(() => readSettings(t)?.editor.spellCheck === false, 'settings.json never said spellCheck false');
  console.log(`    settings.json changed ${Date.now() - clicked} ms after the switch was pressed`);

  // A whole-number field takes a fractional entry rounded, which the native side accepts.
  await t.browser.$('.rail-item*=Typography').click();
  const size = await t.browser.$('input[data-field="editorBodyFontSize"]');
  await size.waitForDisplayed({ timeout: 5000 });
  await size.click();
  await t.browser.execute(() => document.querySelector('input[data-field="editorBodyFontSize"]').select());
  await t.browser.keys('17.6');
  await t.browser.keys('Enter');
  await eventually(() => readSettings(t)?.appearance.editorBodyFontSize === 18, 'settings.json never said 18').catch(async (error) => {
    throw new Error(`${error.message}; file ${readSettings(t)?.appearance.editorBodyFontSize}, field ${await size.getValue()}`);
  });
  assert.equal(await size.getValue(), '18');
});

test('settings go out and come back through the Export and Import buttons', async (t) => {
  if (xdotool('version').status !== 0) skip('xdotool is not installed');
  const file = path.join(t.dir, 'backup', 'quivet-settings.json');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  await openSettingsIn(t, 'en');
  await t.browser.$('.rail-item*=Advanced').click();
  await t.browser.$('[data-settings-section="advanced"]').waitForDisplayed({ timeout: 5000 });

  // Crash reports off, exported at once: the export carries the value settings.json lacks yet.
  await t.browser.$('[role="switch"][aria-labelledby="adv-crash-label"]').click();
  await t.browser.$('button=Export…').click();
  await answerFileDialog('Export Quivet settings', file, 'save');
  await waitForStatus(t, 'success', /^Settings exported\.$/);
  const exported = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.equal(exported.privacy.crashReporting, false);

  // Crash reports back on, then the import brings the exported state back and stores it.
  await t.browser.$('[role="switch"][aria-labelledby="adv-crash-label"]').click();
  await eventually(() => readSettings(t)?.privacy.crashReporting === true, 'settings.json never said crash reports on');
  await t.browser.$('button=Import…').click();
  await answerFileDialog('Import Quivet settings', file, 'open');
  await waitForStatus(t, 'success', /^Settings imported and applied\.$/);
  assert.equal(await t.browser.$('[role="switch"][aria-labelledby="adv-crash-label"]').getAttribute('aria-checked'), 'false');
  await eventually(() => readSettings(t)?.privacy.crashReporting === false, 'the import never reached settings.json');

  // A file that is not a settings file is refused with the reader's words, and nothing changes.
  fs.writeFileSync(file, '{"version": 9}');
  await t.browser.$('button=Import…').click();
  await answerFileDialog('Import Quivet settings', file, 'open');
  await waitForStatus(t, 'error', /^Import failed: Invalid settings JSON: /);
  assert.equal(readSettings(t)?.privacy.crashReporting, false);
});

test('every settings section, in French and in English', async (t) => {
  fs.mkdirSync(SHOTS, { recursive: true });
  for (const locale of ['fr', 'en']) {
    await openSettingsIn(t, locale);
    const rail = await t.browser.$$('.rail-item');
    for (let index = 0; index < rail.length; index++) {
      await (await t.browser.$$('.rail-item'))[index].click();
      const section = await t.browser.execute(() => document.querySelector('[data-settings-section]')?.getAttribute('data-settings-section'));
      await sleep(700);
      await saveScreenShot(path.join(SHOTS, `${locale}-${section}.png`));
      const scrolled = await t.browser.execute(() => {
        const content = document.querySelector('[data-settings-page] .content');
        if (!content || content.scrollHeight <= content.clientHeight) return false;
        content.scrollTop = content.scrollHeight;
        return true;
      });
      if (scrolled) {
        await sleep(300);
        await saveScreenShot(path.join(SHOTS, `${locale}-${section}-end.png`));
      }
    }
    const search = await t.browser.$('[data-settings-page] input[type="search"]');
    await search.setValue(locale === 'fr' ? 'titre' : 'heading');
    await sleep(300);
    await saveScreenShot(path.join(SHOTS, `${locale}-search.png`));
  }
});

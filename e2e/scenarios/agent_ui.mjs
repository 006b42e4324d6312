// Agent access as a user meets it: the Agent access settings page, the live editor state that
// quivet-cli sees while a note is being typed, and how the open tab takes an agent's write.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assert, test } from '../lib/harness.mjs';
import { eventually, readSettings } from '../lib/files.mjs';
import { deadline } from '../lib/deadline.mjs';
import { openNoteFromRecentFiles, RICH } from '../lib/notes.mjs';


function cli(t, args, input) {
  const program = path.join(path.dirname(t.binary), 'quivet-cli');
  const env = { ...process.env, HOME: t.home, XDG_CONFIG_HOME: path.dirname(t.configDir) };
  const run = spawnSync(program, args, { env, input: input ?? '', encoding: 'utf8', timeout: deadline(15000) });
  return { code: run.status, stdout: run.stdout, stderr: run.stderr };
}

function cliJson(t, args) {
  const run = cli(t, args);
  assert.equal(run.code, 0, `quivet-cli ${args.join(' ')}: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

/** Agent access on, writing allowed and a long autosave delay, so that typed text stays unsaved. */
async function accessOnWithSlowAutosave(t) {
  await t.changeSettings((settings) => {
    settings.mcp.enabled = true;
    settings.mcp.allowWrite = true;
    settings.editor.autosaveDelayMs = 120000;
  });
  await t.resolves('mcp_start');
}

async function openNote(t, text) {
  const file = await openNoteFromRecentFiles(t, text);
  await t.browser.$(RICH).waitForDisplayed({ timeout: 10000 });
  const vault = (await t.resolves('config_load')).vaults[0];
  return { file, vaultId: vault.id };
}

async function typeAtEndOfFirstParagraph(t, text) {
  await t.browser.execute((css) => {
    const target = document.querySelector(css);
    target.closest('[contenteditable="true"]').focus();
    const range = document.createRange();
    range.selectNodeContents(target);
    range.collapse(false);
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(range);
  }, `${RICH} p`);
  await t.browser.keys(text);
}

const pageText = (t) => t.browser.execute(() => document.body.innerText);

test('the Agent access page turns access on, records it, and installs the skill for a detected agent', async (t) => {
  fs.mkdirSync(path.join(t.home, '.claude'), { recursive: true });
  await t.browser.execute(() => localStorage.setItem('quivet.ui.locale.v1', 'en'));
  await t.browser.refresh();
  const settingsButton = await t.browser.$('button[aria-label="Open settings"]');
  await settingsButton.waitForDisplayed({ timeout: 10000 });
  await settingsButton.click();
  await t.browser.$('.rail-item*=Agent access').click();
  const page = await t.browser.$('[data-settings-section="mcp"]');
  await page.waitForDisplayed({ timeout: 10000 });
  const toggle = await t.browser.$('[data-step="activate"] [role="switch"]');
  assert.equal(await toggle.getAttribute('aria-checked'), 'false');
  assert.match(await page.getText(), /Turn on agent access first\./);
  assert.equal(fs.existsSync(path.join(t.configDir, 'cli.json')), false);

  await toggle.click();
  await t.browser.waitUntil(async () => (await toggle.getAttribute('aria-checked')) === 'true', { timeout: 10000 });
  const discovery = JSON.parse(fs.readFileSync(path.join(t.configDir, 'cli.json'), 'utf8'));
  assert.equal(typeof discovery.port, 'number');
  await eventually(() => readSettings(t)?.mcp.enabled === true, 'settings.json never said enabled');
  assert.deepEqual(cli(t, ['ping']), { code: 0, stdout: '"pong"\n', stderr: '' });

  // The command shim is not offered on this platform; the skill is, for the agent found.
  await t.browser.waitUntil(async () => /Not available on this platform/.test(await page.getText()), { timeout: 10000 });
  assert.match(await page.getText(), /The skill assumes quivet is already on your PATH\./);
  assert.match(await page.getText(), /Detected: Claude Code/);
  const rollup = await t.browser.$('[data-skill-rollup]');
  assert.equal(await rollup.getAttribute('data-skill-rollup'), 'toInstall');
  await t.browser.$('button=Install skill').click();
  const skillFile = path.join(t.home, '.claude', 'skills', 'use-quivet', 'SKILL.md');
  await eventually(() => fs.existsSync(skillFile), 'the skill was never written');
  await t.browser.waitUntil(async () => (await rollup.getAttribute('data-skill-rollup')) === 'installed', { timeout: 10000 });
  assert.match(await pageText(t), /Skill installed for Claude Code/);

  // Turning access off stops the server and records it.
  await toggle.click();
  await t.browser.waitUntil(async () => (await toggle.getAttribute('aria-checked')) === 'false', { timeout: 10000 });
  await eventually(() => readSettings(t)?.mcp.enabled === false, 'settings.json never said disabled');
  assert.equal(fs.existsSync(path.join(t.configDir, 'cli.json')), false);
});

test('the settings search finds the Agent access page, and Escape empties it, then closes', async (t) => {
  await t.browser.execute(() => localStorage.setItem('quivet.ui.locale.v1', 'en'));
  await t.browser.refresh();
  const settingsButton = await t.browser.$('button[aria-label="Open settings"]');
  await settingsButton.waitForDisplayed({ timeout: 10000 });
  await settingsButton.click();
  const search = await t.browser.$('input[aria-label="Search settings"]');
  await search.waitForDisplayed({ timeout: 10000 });
  await search.setValue('zzz');
  assert.match(await pageText(t), /No setting found/);
  await t.browser.keys('Escape');
  assert.equal(await search.getValue(), '');
  await search.setValue('  Terminal ');
  await t.browser.$('button.result=Agent access').click();
  assert.equal(await search.getValue(), '');
  await t.browser.$('[data-settings-section="mcp"]').waitForDisplayed({ timeout: 5000 });
  await t.browser.keys('Escape');
  await t.browser.$('[data-settings-page]').waitForExist({ reverse: true, timeout: 5000 });
});

test('an agent reads the unsaved text being typed, and cannot overwrite it without force', async (t) => {
  await accessOnWithSlowAutosave(t);
  const { file, vaultId } = await openNote(t, '# Title\n\nfirst line\n');
  await typeAtEndOfFirstParagraph(t, ' typed');

  // The dirty mark comes with the first key; the text follows once typing pauses.
  const read = await eventually(() => {
    const answer = cliJson(t, ['read', vaultId, 'note.md']);
    return answer.dirty === true && answer.content === '# Title\n\nfirst line typed\n' ? answer : null;
  }, 'read never served the unsaved text');
  assert.equal(read.content, '# Title\n\nfirst line typed\n');
  assert.equal(fs.readFileSync(file, 'utf8'), '# Title\n\nfirst line\n');
  const active = cliJson(t, ['active']);
  assert.equal(active.relativePath, 'note.md');
  assert.equal(active.isDirty, true);
  assert.deepEqual(cliJson(t, ['tabs']), [{ isDirty: true, relativePath: 'note.md', vaultId }]);

  // Selecting a word in the rich view shows it to agents.
  await t.browser.execute((css) => {
    const text = document.querySelector(css).firstChild;
    const range = document.createRange();
    range.setStart(text, 0);
    range.setEnd(text, 5);
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(range);
  }, `${RICH} p`);
  await eventually(() => cliJson(t, ['selection'])?.text === 'first', 'the selection never reached the agent');

  const refused = cli(t, ['update', vaultId, 'note.md'], 'from an agent\n');
  assert.equal(refused.code, 1);
  assert.match(refused.stderr, /409 — note\.md has unsaved edits open in the editor; pass force=true to overwrite/);
  assert.equal(fs.readFileSync(file, 'utf8'), '# Title\n\nfirst line\n');

  const forced = cli(t, ['update', '--force', vaultId, 'note.md'], 'from an agent\n');
  assert.equal(forced.code, 0, forced.stderr);
  assert.equal(fs.readFileSync(file, 'utf8'), 'from an agent\n');
  await t.browser.$('[role="alert"]*=changed on disk').waitForDisplayed({ timeout: 10000 });
  assert.match(await t.browser.$(RICH).getText(), /first line typed/);

  // The source view reports no selection: agents see none once it shows.
  await t.browser.execute(() => window.dispatchEvent(new CustomEvent('app:toggleEditorMode')));
  await t.browser.$('textarea.source').waitForDisplayed({ timeout: 10000 });
  await eventually(() => cliJson(t, ['selection']) === null, 'the selection outlived the rich view');
});

test('an agent update right after the first keystroke is refused, before the text follows', async (t) => {
  await accessOnWithSlowAutosave(t);
  const { file, vaultId } = await openNote(t, '# Title\n\nfirst line\n');
  await eventually(() => cliJson(t, ['active'])?.relativePath === 'note.md', 'the editor state never reached the agent');
  await typeAtEndOfFirstParagraph(t, 'x');
  // At once: the typed text reaches the documents store only after typing pauses.
  const refused = cli(t, ['update', vaultId, 'note.md'], 'from an agent\n');
  assert.equal(refused.code, 1, refused.stdout);
  assert.match(refused.stderr, /409 — note\.md has unsaved edits open in the editor; pass force=true to overwrite/);
  assert.equal(fs.readFileSync(file, 'utf8'), '# Title\n\nfirst line\n');
  const read = await eventually(() => {
    const answer = cliJson(t, ['read', vaultId, 'note.md']);
    return answer.content.includes('first linex') ? answer : null;
  }, 'the typed text never followed');
  assert.equal(read.dirty, true);
});

test('an agent update of a clean open note reloads its tab', async (t) => {
  await accessOnWithSlowAutosave(t);
  const { vaultId } = await openNote(t, '# Title\n\nold text\n');
  await eventually(() => cliJson(t, ['active'])?.relativePath === 'note.md', 'the editor state never reached the agent');
  const update = cli(t, ['update', vaultId, 'note.md'], '# Title\n\nnew text from an agent\n');
  assert.equal(update.code, 0, update.stderr);
  await t.browser.waitUntil(async () => /new text from an agent/.test(await t.browser.$(RICH).getText()), {
    timeout: 10000,
    timeoutMsg: 'the tab never showed the agent text',
  });
  assert.equal(await t.browser.$('[role="alert"]*=changed on disk').isExisting(), false);
});

// Faults met by using the real window: an edit pending when its vault turns read-only, closing a
// tab or the window over text that cannot be saved as it is (each answer to the question), the
// launch screen's settings card, the sidebar's resize handle dragged with the real pointer, the
// status bar with a long path, a context menu at the window's edge and the level-1 heading's
// typography. Pictures go to QUIVET_E2E_SCREENSHOTS (default /tmp/ui-shots), never into the repo.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assert, skip, test } from '../lib/harness.mjs';
import { openNoteFromRecentFiles, openNoteInSource, NOTE_EDITOR } from '../lib/notes.mjs';
import { saveScreenShot } from '../lib/shots.mjs';

const SHOTS = process.env.QUIVET_E2E_SCREENSHOTS || '/tmp/ui-shots';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(t, condition, message, timeout = 8000) {
  await t.browser.waitUntil(condition, { timeout, timeoutMsg: message });
}

/** Waits until the page has its new width and has drawn two frames at it (observers run before a frame). */
async function pageWidthBecomes(t, width) {
  await waitFor(t, () => t.browser.execute(() => window.innerWidth).then((inner) => inner === width), `the page never became ${width} wide`);
  await t.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
}

async function shot(t, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  // Give the web process a moment to paint before the capture.
  // Give the web process time to paint: right after a resize it still shows the old size.
  await sleep(2000);
  await saveScreenShot(path.join(SHOTS, `${name}.png`));
}

/** Stores settings changed by `change`, and reloads the page on them. */
async function changeSettings(t, change) {
  await t.changeSettings(change);
}

async function typeAtEnd(t, editor, text) {
  await editor.click();
  await t.browser.execute(() => {
    const area = document.querySelector('textarea.source');
    area.setSelectionRange(area.value.length, area.value.length);
  });
  await editor.addValue(text);
}

const saveStatus = (t) => t.browser.execute(() => document.querySelector('.status-bar .save')?.textContent.trim() ?? null);

/** The close question, once shown, with its buttons by label. */
async function closeQuestion(t, name = 'note.md') {
  const dialog = await t.browser.$(`[role="dialog"][aria-label="Close “${name}”?"]`);
  await dialog.waitForDisplayed({ timeout: 8000 });
  const labels = await t.browser.execute(
    (label) => [...document.querySelector(`[role="dialog"][aria-label="${label}"]`).querySelectorAll('button')].map((b) => b.textContent.trim()),
    `Close “${name}”?`
  );
  return {
    dialog,
    labels,
    // Found afresh: the dialog is drawn anew for every question.
    answer: async (label) => (await (await t.browser.$(`[role="dialog"][aria-label="Close “${name}”?"]`)).$(`button=${label}`)).click(),
  };
}

const tabOpen = (t) => t.browser.execute(() => document.querySelectorAll('[role="tab"]').length);

test('an edit pending when the vault turns read-only is saved first', async (t) => {
  // A long quiet time: the switch surely lands while the edit still waits for its save.
  await changeSettings(t, (settings) => (settings.editor.autosaveDelayMs = 8000));
  const { file, editor } = await openNoteInSource(t, 'start\n');
  await typeAtEnd(t, editor, 'pending words');
  // The source view reports its text once typing pauses.
  await waitFor(t, async () => (await saveStatus(t)) === 'Modified', 'the status never showed "Modified"', 4000);
  await (await t.browser.$('button.select*=Vault')).click({ button: 'right' });
  const item = await t.browser.$('[role="menuitem"]=Read-only mode');
  await item.waitForDisplayed({ timeout: 5000 });
  await item.click();
  await waitFor(t, () => fs.readFileSync(file, 'utf8') === 'start\npending words', 'the pending edit never reached the disk', 4000);
  await waitFor(t, async () => (await saveStatus(t)) === 'Saved', 'the status never left "Modified"', 4000);
  const config = await t.resolves('config_load');
  assert.equal(config.vaults[0].mode, 'readonly');
});

test('closing a tab in conflict asks: cancel keeps it, discard closes it without writing', async (t) => {
  const { file, editor } = await openNoteInSource(t, 'before\n');
  await typeAtEnd(t, editor, 'mine ');
  fs.writeFileSync(file, 'theirs\n');
  await (await t.browser.$('[role="alert"][aria-label="File sync conflict"]')).waitForDisplayed({ timeout: 5000 });

  await (await t.browser.$('[aria-label="Close tab"]')).click();
  let question = await closeQuestion(t);
  assert.deepEqual(question.labels, ['Cancel', 'Discard my changes', 'Keep my version']);
  await question.answer('Cancel');
  await question.dialog.waitForDisplayed({ reverse: true, timeout: 5000 });
  assert.equal(await tabOpen(t), 1);
  assert.match(await t.browser.execute(() => document.querySelector('textarea.source').value), /mine /);

  await (await t.browser.$('[aria-label="Close tab"]')).click();
  question = await closeQuestion(t);
  await question.answer('Discard my changes');
  await waitFor(t, async () => (await tabOpen(t)) === 0, 'the tab stayed open');
  assert.equal(fs.readFileSync(file, 'utf8'), 'theirs\n');
});

test('closing the window over a note deleted on disk asks, and "keep" writes it again', async (t) => {
  const { file, editor } = await openNoteInSource(t, 'kept text\n');
  await typeAtEnd(t, editor, 'and more');
  await waitFor(t, () => fs.readFileSync(file, 'utf8') === 'kept text\nand more', 'the edit was never saved');
  // The watcher's report of that save comes in its own batch, which nothing shows: a deletion
  // within the same batch is not seen as one, so the page must have taken that batch in first.
  await waitFor(
    t,
    () => t.browser.execute(() => performance.getEntriesByName('quivet:disk-changed').some((mark) => mark.detail?.paths?.includes('note.md'))),
    'the page never heard of the save from the watcher',
  );
  fs.rmSync(file);
  await (await t.browser.$('[role="alert"][aria-label="File sync conflict"]')).waitForDisplayed({ timeout: 5000 });
  await t.send('plugin:window|close');
  const question = await closeQuestion(t);
  // Every edit was saved before the deletion, so nothing of the user's is unsaved to discard.
  assert.deepEqual(question.labels, ['Cancel', 'Close tab', 'Save again']);
  // The window may close before the click is answered.
  await question.answer('Save again').catch(() => {});
  assert.equal(await t.waitForExit(), 0);
  assert.equal(fs.readFileSync(file, 'utf8'), 'kept text\nand more');
});

test('quitting with a save that keeps failing: retry asks again, cancel stays, discard quits', async (t) => {
  const { file, editor } = await openNoteInSource(t, 'on disk\n');
  // The vault turns read-only behind the page's back: every write of this note now fails.
  const config = await t.resolves('config_load');
  await t.resolves('vault_update', { id: config.vaults[0].id, mode: 'readonly' });
  await typeAtEnd(t, editor, 'unsavable');
  await waitFor(t, async () => (await saveStatus(t)) === 'Error', 'the save never failed', 6000);

  await t.send('plugin:window|close');
  let question = await closeQuestion(t);
  assert.deepEqual(question.labels, ['Cancel', 'Discard my changes', 'Retry']);
  await question.answer('Retry');
  // The write is tried again and fails again: the same question comes back, drawn anew.
  const first = question.dialog;
  await waitFor(t, () => t.browser.execute((dialog) => !dialog.isConnected, first).catch(() => true), 'the question never went away');
  question = await closeQuestion(t);
  await question.answer('Cancel');
  await question.dialog.waitForDisplayed({ reverse: true, timeout: 5000 });
  assert.equal(await tabOpen(t), 1);

  await t.send('plugin:window|close');
  question = await closeQuestion(t);
  // The window may close before the click is answered.
  await question.answer('Discard my changes').catch(() => {});
  assert.equal(await t.waitForExit(), 0);
  assert.equal(fs.readFileSync(file, 'utf8'), 'on disk\n');
});

test('the settings card opens settings, and closing them leaves the document actions and the outline working', async (t) => {
  const folder = path.join(t.home, 'Vault');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'note.md'), '# Heading\n\nText.\n');
  await t.resolves('vault_add', { name: 'Vault', path: folder, mode: 'edit', color: '#A78BFA' });
  await t.browser.execute(() => localStorage.setItem('quivet.ui.locale.v1', 'en'));
  await t.browser.refresh();
  const card = await t.browser.$('button.card*=Configure Quivet');
  await card.waitForDisplayed({ timeout: 10000 });
  await shot(t, 'launch-screen');
  assert.equal(await card.isEnabled(), true);
  await card.click();
  const page = await t.browser.$('[data-settings-page]');
  await page.waitForDisplayed({ timeout: 10000 });
  await (await page.$('button.close')).click();
  await page.waitForDisplayed({ timeout: 10000, reverse: true });
  await (await t.browser.$('button.select*=Vault')).click();
  const row = await t.browser.$('[role="treeitem"][data-path="note.md"]');
  await row.waitForDisplayed({ timeout: 10000 });
  await row.click();
  const actions = await t.browser.$('header.chrome [aria-label="Export document as Markdown"]');
  await actions.waitForDisplayed({ timeout: 10000 });
  await (await t.browser.$('[aria-label="Show document outline"]')).click();
  await waitFor(t, () => t.browser.execute(() => !!document.querySelector('.outline-panel, [aria-label="Outline"], aside.outline')), 'the outline never showed');
});

/** The program's window on the X display: its left and top corner. */
function windowOrigin(pid) {
  const search = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' });
  const ids = search.stdout.trim().split('\n').filter(Boolean);
  for (const id of ids) {
    const geometry = spawnSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' }).stdout;
    const value = (key) => Number(new RegExp(`${key}=(\\d+)`).exec(geometry)?.[1] ?? NaN);
    if (value('WIDTH') > 400) return { x: value('X'), y: value('Y') };
  }
  return null;
}

function xdotool(...args) {
  const run = spawnSync('xdotool', args.map(String), { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
}

test('the sidebar is resized by dragging its right edge with the pointer, within 180 to 480, and kept', async (t) => {
  if (spawnSync('xdotool', ['version']).status !== 0) skip('xdotool is not installed');
  await t.browser.$('footer.status-bar').waitForExist({ timeout: 10000 });
  const origin = windowOrigin(t.pid());
  assert.ok(origin, 'the program window was not found on the display');
  const handle = async () =>
    t.browser.execute(() => {
      const rect = document.querySelector('[role="separator"][aria-label="Resize sidebar"], [role="separator"][aria-label="Redimensionner la sidebar"]').getBoundingClientRect();
      return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
    });
  const width = () => t.browser.execute(() => Math.round(document.querySelector('aside.sidebar').getBoundingClientRect().width));
  assert.equal(await width(), 240);

  const drag = async (dx) => {
    const start = await handle();
    const x = Math.round(origin.x + start.x);
    const y = Math.round(origin.y + start.y);
    xdotool('mousemove', x, y);
    await sleep(150);
    xdotool('mousedown', 1);
    for (let step = 1; step <= 5; step++) {
      xdotool('mousemove', Math.max(0, x + Math.round((dx * step) / 5)), y);
      await sleep(60);
    }
    xdotool('mouseup', 1);
  };
  // The display hands the page the moves in order; the page takes them when it gets its turn.
  const widthBecomes = (expected) => waitFor(t, async () => (await width()) === expected, `the sidebar is not ${expected} wide`);
  await drag(100);
  await widthBecomes(340);
  await drag(400);
  await widthBecomes(480);
  await drag(-600);
  await widthBecomes(180);
  await drag(120);
  await widthBecomes(300);
  await t.browser.refresh();
  await t.browser.$('aside.sidebar').waitForExist({ timeout: 10000 });
  await waitFor(t, async () => (await width()) === 300, 'the width was not kept');
  assert.equal(await t.browser.execute(() => localStorage.getItem('quivet.ui.sidebarWidth.v1')), '300');
});

const LONG_FOLDERS = ['Projects', 'a-rather-long-folder-name-for-all-notes', 'another-deeply-nested-folder', 'Vault'];

test('a long path shrinks only its own text in the status bar, whatever the width', async (t) => {
  const relative = 'journal/2026/december/a-note-with-a-rather-long-name.md';
  await openNoteFromRecentFiles(t, '# Long path\n\nSome text.\n', relative, path.join(t.home, ...LONG_FOLDERS));
  await t.browser.$('.status-bar .save').waitForExist({ timeout: 10000 });

  for (const windowWidth of [1200, 1000, 900, 720]) {
    await t.browser.setWindowSize(windowWidth, 800);
    await pageWidthBecomes(t, windowWidth);
    const seen = await t.browser.execute(() => {
      const box = (selector) => document.querySelector(selector)?.getBoundingClientRect() ?? null;
      const text = document.querySelector('.status-bar .path-text');
      const centre = box('.status-bar .centre');
      const save = box('.status-bar .save');
      return {
        innerWidth: window.innerWidth,
        ellipsis: text.scrollHeight > text.clientHeight + 1 || text.scrollWidth > text.clientWidth,
        glyph: Math.round(box('.status-bar .path svg').width),
        saveShown: !!save && !!centre && save.left >= centre.left + 47 && save.right <= centre.right + 0.5,
        centre: centre ? Math.round(centre.width) : 0,
      };
    });
    assert.equal(seen.innerWidth, windowWidth);
    assert.equal(seen.glyph, 13, `folder glyph at ${windowWidth}: ${JSON.stringify(seen)}`);
    assert.ok(seen.ellipsis, `path text not shortened at ${windowWidth}: ${JSON.stringify(seen)}`);
    // The whole centre zone stays readable down to 900 px; narrower, its left side may fade.
    if (windowWidth >= 900) assert.ok(seen.saveShown, `save status hidden at ${windowWidth}: ${JSON.stringify(seen)}`);
  }
  // The picture at 900 px, once the page has drawn frames at that size.
  await t.browser.setWindowSize(900, 800);
  await pageWidthBecomes(t, 900);
  for (let frame = 0; frame < 3; frame++) {
    await t.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    await sleep(500);
  }
  await shot(t, 'long-path-900');
});

test('a context menu at the window edge keeps its natural size, 8 px inside', async (t) => {
  const folder = path.join(t.home, 'Vault');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'note.md'), 'text\n');
  await t.resolves('vault_add', { name: 'Vault', path: folder, mode: 'edit', color: '#A78BFA' });
  await t.browser.execute(() => localStorage.setItem('quivet.ui.locale.v1', 'en'));
  await t.browser.refresh();
  const vaultRow = await t.browser.$('button.select*=Vault');
  await vaultRow.waitForDisplayed({ timeout: 10000 });
  await vaultRow.click();
  const row = await t.browser.$('[role="treeitem"][data-path="note.md"]');
  await row.waitForDisplayed({ timeout: 10000 });

  // The menu of a file, opened where the pointer is: first well inside, then near each edge.
  const openAt = (x, y) =>
    t.browser.execute(
      (px, py) => {
        document.querySelector('[role="treeitem"][data-path="note.md"]').dispatchEvent(
          new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: px, clientY: py, button: 2 })
        );
      },
      x,
      y
    );
  const measure = () =>
    t.browser.execute(() => {
      const menu = document.querySelector('[role="menu"]');
      if (!menu || getComputedStyle(menu).visibility === 'hidden') return null;
      const rect = menu.getBoundingClientRect();
      const lines = [...menu.querySelectorAll('.label')].map((label) => label.getClientRects().length);
      return { left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom, width: rect.width, height: rect.height, lines, innerWidth, innerHeight };
    });
  await openAt(300, 200);
  await waitFor(t, async () => (await measure()) !== null, 'the menu never opened');
  const natural = await measure();
  await t.browser.keys('Escape');

  for (const [x, y] of [
    [natural.innerWidth - 20, 200],
    [natural.innerWidth - 5, natural.innerHeight - 5],
  ]) {
    await openAt(x, y);
    await waitFor(t, async () => (await measure()) !== null, 'the menu never opened');
    const seen = await measure();
    assert.equal(Math.round(seen.width), Math.round(natural.width), `squeezed at (${x},${y})`);
    assert.equal(Math.round(seen.height), Math.round(natural.height), `taller at (${x},${y})`);
    assert.ok(seen.lines.every((count) => count === 1), `labels wrap: ${seen.lines}`);
    assert.equal(Math.round(seen.right), seen.innerWidth - 8);
    assert.ok(seen.bottom <= seen.innerHeight - 8 + 0.5, `below the window: ${JSON.stringify(seen)}`);
    if (y === 200) await shot(t, 'context-menu-right-edge');
    await t.browser.keys('Escape');
  }
});

test('a level-1 heading takes the configured size and the heading colour', async (t) => {
  await changeSettings(t, (settings) => {
    settings.appearance.editorH1FontSize = 40;
    settings.appearance.editorColoredHeadings = true;
  });
  await openNoteFromRecentFiles(t, '# Big title\n\n## Second\n\nBody text.\n');
  const heading = await t.browser.$(`${NOTE_EDITOR} h1`);
  await heading.waitForExist({ timeout: 10000 });
  const seen = await t.browser.execute(() => {
    const h1 = document.querySelector('[data-editor="blocknote"]:not([data-warm-up]) h1');
    const probe = document.createElement('span');
    probe.style.color = 'var(--color-accent)';
    document.body.append(probe);
    const accent = getComputedStyle(probe).color;
    probe.style.color = 'var(--color-text-body)';
    const body = getComputedStyle(probe).color;
    probe.remove();
    return { size: getComputedStyle(h1).fontSize, color: getComputedStyle(h1).color, accent, body };
  });
  assert.equal(seen.size, '40px');
  assert.equal(seen.color, seen.accent);
  assert.notEqual(seen.color, seen.body);
});

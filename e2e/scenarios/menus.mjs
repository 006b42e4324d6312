// The rich view's menus in the real program: the slash menu turns an empty line into a heading,
// offers no upload or emoji items; the formatting toolbar shows "Mixed" for a paragraph and a
// heading and turns both into quotes in one undo step; a click on a block's handle selects it
// and Delete removes it; the link toolbar changes a link's target and keeps its text, and stays
// away from a note that merely opens on a link. Then a
// picture of every fixture of the screenshot page in both themes, in QUIVET_E2E_SCREENSHOTS
// (default /tmp/quivet-shots).
import fs from 'node:fs';
import path from 'node:path';
import { assert, test } from '../lib/harness.mjs';
import { fileBecomes } from '../lib/files.mjs';
import { openNoteFromRecentFiles, RICH } from '../lib/notes.mjs';
import { saveScreenShot } from '../lib/shots.mjs';

const SHOTS = process.env.QUIVET_E2E_SCREENSHOTS || '/tmp/quivet-shots';
const AUTOSAVE_MS = 1500;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function shot(t, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await sleep(300);
  await saveScreenShot(path.join(SHOTS, `${name}.png`));
}

async function openNote(t, text) {
  const file = await openNoteFromRecentFiles(t, text);
  await t.browser.$(RICH).waitForDisplayed({ timeout: 10000 });
  return file;
}

/** Clicks just after the end of the text of `selector` (the n-th match), as a user would. */
async function clickAtEnd(t, selector, index = 0) {
  const elements = await t.browser.$$(selector);
  const target = elements[index];
  const size = await target.getSize();
  await target.click({ x: Math.floor(size.width / 2) - 2, y: 0 });
  await t.browser.keys('End');
}

const slashKeys = (t) =>
  t.browser.execute(() => [...document.querySelectorAll('.slash-menu [data-key]')].map((item) => item.getAttribute('data-key')));

test('"/h2" and Enter make a level-2 heading with no slash text left', async (t) => {
  const file = await openNote(t, 'Intro\n');
  await clickAtEnd(t, `${RICH} .bn-inline-content`);
  await t.browser.keys('Enter');
  await t.browser.keys('/');
  await t.browser.$('.slash-menu').waitForDisplayed({ timeout: 5000 });
  const offered = await slashKeys(t);
  assert.ok(offered.includes('heading_2') && offered.includes('table'), offered.join());
  for (const gone of ['video', 'audio', 'file', 'emoji']) assert.ok(!offered.includes(gone), `${gone} is offered`);
  // The library's image item makes way for the interface's own.
  assert.equal(offered.filter((key) => key === 'image').length, 1, offered.join());
  await shot(t, 'menus-slash');
  await t.browser.keys('h2');
  await t.browser.waitUntil(async () => (await slashKeys(t)).length < offered.length, {
    timeout: 3000,
    timeoutMsg: 'the menu does not filter by "h2"',
  });
  assert.equal((await slashKeys(t))[0], 'heading_2');
  await t.browser.keys('Enter');
  await t.browser.$('.slash-menu').waitForDisplayed({ reverse: true, timeout: 3000 });
  await t.browser.keys('Title');
  await fileBecomes(file, 'Intro\n\n## Title\n');
});

test('a paragraph and a heading show "Mixed", and "Quote" turns both into quotes in one undo step', async (t) => {
  const note = '# Title\n\nSome text\n';
  const file = await openNote(t, note);
  // From the start of the heading to the end of the paragraph.
  const heading = await t.browser.$(`${RICH} h1`);
  await heading.click({ x: -Math.floor((await heading.getSize()).width / 2) + 1 });
  await t.browser.keys('Home');
  await t.browser.keys(['Shift', 'ArrowDown']);
  await t.browser.keys(['Shift', 'End']);
  const selector = await t.browser.$('button[aria-label="Block type"]');
  await selector.waitForDisplayed({ timeout: 5000 });
  const label = () => t.browser.execute(() => document.querySelector('button[aria-label="Block type"]')?.textContent.trim());
  await t.browser.waitUntil(async () => (await label()) === 'Mixed', {
    timeout: 3000,
    timeoutMsg: `the selector shows ${JSON.stringify(await label())}`,
  });
  await selector.click();
  await shot(t, 'menus-type-selector');
  await t.browser.$('button[role="menuitemradio"]=Quote').click();
  await fileBecomes(file, '> Title\n\n> Some text\n');
  await t.browser.keys(['Control', 'z']);
  await fileBecomes(file, note);
});

test('a click on a block handle selects the block and Delete removes it', async (t) => {
  const file = await openNote(t, 'One\n\nTwo\n\nThree\n');
  const second = (await t.browser.$$(`${RICH} .bn-inline-content`))[1];
  await second.moveTo();
  const handle = await t.browser.$('button[aria-label^="Drag handle"]');
  await handle.waitForDisplayed({ timeout: 5000 });
  await handle.click();
  await t.browser.$('[role="menu"]').waitForDisplayed({ timeout: 3000 });
  await shot(t, 'menus-side-transform');
  assert.equal(await t.browser.execute(() => document.querySelector('.ProseMirror-selectednode')?.textContent ?? ''), 'Two');
  await t.browser.keys('Delete');
  await fileBecomes(file, 'One\n\nThree\n');
});

test('the link toolbar changes a link\'s target and keeps its text', async (t) => {
  const file = await openNote(t, 'See [the docs](https://old.example/a) now\n');
  await t.browser.$(`${RICH} a`).click();
  const field = await t.browser.$('[aria-label="Link toolbar"] input');
  await field.waitForDisplayed({ timeout: 5000 });
  assert.equal(await field.getValue(), 'https://old.example/a');
  await shot(t, 'menus-link-toolbar');
  // Set at once: the driver drops a key typed twice in a row into this field.
  await t.browser.execute(() => {
    const input = document.querySelector('[aria-label="Link toolbar"] input');
    input.value = 'https://new.example/b';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await field.click();
  await t.browser.keys('Enter');
  await fileBecomes(file, 'See [the docs](https://new.example/b) now\n');
});

test('a note that starts with a link opens without the link toolbar, a click on the link brings it up, and a letter typed on the next line lands there', async (t) => {
  const note = '[Foo](https://en.wikipedia.org/wiki/Foo_(bar))\n\nLast line\n';
  const file = await openNote(t, note);
  await sleep(500);
  assert.equal(await t.browser.$('[aria-label="Link toolbar"]').isExisting(), false, 'the link toolbar came up on opening');
  // A click at the link's start, where the note opened with the caret, still brings it up.
  const link = await t.browser.$(`${RICH} a`);
  const { width } = await link.getSize();
  await link.click({ x: 1 - Math.floor(width / 2) });
  await t.browser.$('[aria-label="Link toolbar"] input').waitForDisplayed({ timeout: 5000 });
  await t.browser.keys('Escape');
  await clickAtEnd(t, `${RICH} .bn-inline-content`, 1);
  await t.browser.keys('!');
  await fileBecomes(file, note.replace('Last line', 'Last line!'));
});

const FIXTURES = [
  'headings',
  'frontmatter',
  'frontmatter-empty',
  'frontmatter-error',
  'slash',
  'toolbar',
  'long-doc',
  'link',
  'table',
  'task-list',
  'app-shell',
  'sidebar-overflow',
  'editor-overflow',
  'empty-state',
  'empty-state-no-recents',
  'window-chrome',
  'window-chrome-collapsed',
  'settings-page',
  'changelog',
];

async function openVisual(t, query) {
  await t.browser.url(`quivet://localhost/_visual${query}`);
  // A lookup sent while the start page is still unloading fails; ask again until the page answers.
  await t.browser.waitUntil(
    async () => {
      try {
        return await t.browser.execute(() => document.querySelector('.visual[data-ready]') !== null);
      } catch {
        return false;
      }
    },
    { timeout: 10000, timeoutMsg: 'the screenshot page did not get ready' },
  );
  return t.browser.$('.visual[data-ready]');
}

test('the screenshot page shows the headings fixture in the dark theme by default', async (t) => {
  const host = await openVisual(t, '');
  assert.equal(await host.getAttribute('data-fixture'), 'headings');
  assert.equal(await t.browser.execute(() => document.documentElement.getAttribute('data-theme')), 'vardeck-dark');
  await t.browser.$(`${RICH} h1`).waitForDisplayed({ timeout: 10000 });
  const unknown = await openVisual(t, '?fixture=nothing&theme=light');
  assert.equal(await unknown.getAttribute('data-fixture'), 'headings');
  assert.equal(await t.browser.execute(() => document.documentElement.getAttribute('data-theme')), 'vardeck-light');
});

test('the screenshot page paints the light theme through the theme engine and opens the asked settings section', async (t) => {
  await openVisual(t, '?fixture=settings-page&theme=light&section=nothing');
  // The rail lists general, appearance, typography, mcp, advanced and what's new in that order.
  const currentSection = () =>
    t.browser.execute(() => [...document.querySelectorAll('[data-settings-page] .rail-item')].findIndex((item) => item.getAttribute('aria-current') === 'page'));
  await t.browser.$('[data-settings-page]').waitForDisplayed({ timeout: 5000 });
  assert.equal(await currentSection(), 1);
  // The light theme's own background, as the engine paints it, not the dark one of the start-up cache.
  const look = await t.browser.execute(() => ({
    bg: getComputedStyle(document.documentElement).getPropertyValue('--color-bg').trim(),
    scheme: document.documentElement.style.colorScheme,
  }));
  assert.equal(look.scheme, 'light');
  // A typed colour property reads back as rgb(); an untyped one as it was written.
  const [r, g, b] = look.bg.startsWith('#')
    ? look.bg.match(/[0-9a-f]{2}/gi).slice(0, 3).map((hex) => parseInt(hex, 16))
    : look.bg.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
  assert.ok(0.299 * r + 0.587 * g + 0.114 * b > 140, `background ${look.bg} is not light`);
  await openVisual(t, '?fixture=settings-page&section=mcp');
  await t.browser.$('[data-settings-page]').waitForDisplayed({ timeout: 5000 });
  assert.equal(await currentSection(), 3);
  await openVisual(t, '?fixture=changelog');
  await t.browser.$('#changelog-title').waitForDisplayed({ timeout: 5000 });
  assert.match(await t.browser.$('[role="dialog"]').getText(), /0\.1\.0-alpha\.12 → 0\.1\.0-beta\.1/);
});

test('the probe page\'s slash menu offers the library\'s own items', async (t) => {
  await t.browser.url('quivet://localhost/_blocknote-test');
  // Three round-trip samples, then the live editor, then the code and diagram one.
  await t.browser.waitUntil(async () => (await t.browser.$$('.editor[contenteditable="true"]')).length >= 5, { timeout: 15000 });
  const editors = await t.browser.$$('.editor[contenteditable="true"]');
  await editors[3].click();
  await t.browser.keys(['Control', 'End']);
  await t.browser.keys('Enter');
  await t.browser.keys('/');
  const menu = await t.browser.$('[role="listbox"]');
  await menu.waitForDisplayed({ timeout: 5000 });
  const text = await menu.getText();
  assert.match(text, /Emoji/);
  assert.doesNotMatch(text, /Mermaid/);
});

test('every fixture of the screenshot page in both themes', async (t) => {
  fs.mkdirSync(SHOTS, { recursive: true });
  for (const theme of ['dark', 'light']) {
    for (const fixture of FIXTURES) {
      const host = await openVisual(t, `?fixture=${fixture}&theme=${theme}`);
      assert.equal(await host.getAttribute('data-fixture'), fixture);
      await sleep(fixture.includes('doc') || fixture.includes('overflow') ? 1200 : 600);
      await saveScreenShot(path.join(SHOTS, `visual-${fixture}-${theme}.png`));
    }
  }
});

test('the add-row button below a table adds a row under the hovered cell\'s row', async (t) => {
  const file = await openNote(t, '| a | b |\n| --- | --- |\n| 1 | 2 |\n');
  const cells = await t.browser.$$(`${RICH} td`);
  await cells[cells.length - 1].moveTo();
  const add = await t.browser.$('button[aria-label="Add row below"]');
  await add.waitForDisplayed({ timeout: 5000 });
  await shot(t, 'menus-table-handles');
  await add.moveTo();
  await add.click();
  await t.browser.waitUntil(async () => (await t.browser.$$(`${RICH} tr`)).length === 3, {
    timeout: 3000,
    timeoutMsg: 'no row was added',
  });
  await t.browser.waitUntil(() => fs.readFileSync(file, 'utf8').trim().split('\n').length === 4, {
    timeout: AUTOSAVE_MS + 5000,
    timeoutMsg: `the note on disk holds ${JSON.stringify(fs.readFileSync(file, 'utf8'))}`,
  });
});

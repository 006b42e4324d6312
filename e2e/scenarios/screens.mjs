// What a user sees along the main paths, with a picture of each screen: the launch screen in
// dark and light, a vault's tree in French and in English, two tabs, the code and image viewers
// and a note with front matter in the rich view. Pictures go to QUIVET_E2E_SCREENSHOTS (default
// /tmp/quivet-shots), never into the repository.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { assert, test } from '../lib/harness.mjs';
import { saveScreenShot } from '../lib/shots.mjs';
import { NOTE_EDITOR } from '../lib/notes.mjs';

const SHOTS = process.env.QUIVET_E2E_SCREENSHOTS || '/tmp/quivet-shots';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A small opaque PNG, a colour gradient, big enough to be seen in a picture. */
function gradientPng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // truecolour
  const rows = [];
  for (let y = 0; y < height; y++) {
    rows.push(0);
    for (let x = 0; x < width; x++) rows.push(Math.round((255 * x) / width), Math.round((255 * y) / height), 160);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.from(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const PNG = gradientPng(96, 64);

const FILES = {
  'Welcome.md': '---\ntitle: Welcome\ntags: [intro, demo]\ndraft: false\n---\n\n# Welcome\n\nA first note with **bold** text and a [link](notes/ideas.md).\n\n- one\n- two\n',
  'notes/ideas.md': '# Ideas\n\nSome ideas.\n',
  'notes/todo.md': '# To do\n\n- [ ] write\n',
  'src/main.ts': 'export function greet(name: string): string {\n  return `Hello, ${name}`;\n}\n',
  'pixel.png': PNG,
};

async function shot(t, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  // Give the web process a moment to paint before the capture.
  await sleep(700);
  await saveScreenShot(path.join(SHOTS, `${name}.png`));
}

async function waitFor(t, condition, message, timeout = 10000) {
  await t.browser.waitUntil(condition, { timeout, timeoutMsg: message });
}

/** Records what the page reports as errors from now on (a fresh page starts a fresh record). */
async function watchErrors(t) {
  await t.browser.execute(() => {
    if (window.__screensErrors) return;
    window.__screensErrors = [];
    const record = (text) => window.__screensErrors.push(String(text));
    const original = console.error.bind(console);
    console.error = (...parts) => {
      record(parts.map((part) => (part && part.message) || part).join(' '));
      original(...parts);
    };
    window.addEventListener('error', (event) => record(event.message));
    window.addEventListener('unhandledrejection', (event) => record(`unhandled: ${event.reason && (event.reason.message || event.reason)}`));
  });
}

async function pageErrors(t) {
  return t.browser.execute(() => window.__screensErrors || []);
}

async function setLocale(t, locale) {
  await t.browser.execute((value) => localStorage.setItem('quivet.ui.locale.v1', value), locale);
  await t.browser.refresh();
  await waitFor(t, () => t.browser.execute(() => !!document.querySelector('footer.status-bar')), 'the page never came back');
  await watchErrors(t);
}

/** Text of the page that looks like a catalogue key left untranslated ("sidebar.foo.bar"). */
async function rawKeys(t) {
  return t.browser.execute(() => {
    const found = [];
    const key = /^[a-z][A-Za-z]+(\.[a-zA-Z0-9]+)+$/;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      if (key.test(text) && !/\.(md|ts|png|txt|json)$/.test(text)) found.push(text);
    }
    for (const el of document.querySelectorAll('[aria-label], [title], [placeholder]')) {
      for (const attribute of ['aria-label', 'title', 'placeholder']) {
        const value = el.getAttribute(attribute);
        if (value && key.test(value) && !/\.(md|ts|png)$/.test(value)) found.push(`${attribute}=${value}`);
      }
    }
    return found;
  });
}

/** Elements whose text runs out of their box horizontally without being clipped on purpose. */
async function overflowing(t) {
  return t.browser.execute(() => {
    const found = [];
    for (const el of document.querySelectorAll('button, [role="treeitem"], [role="tab"], .row, .card, footer *')) {
      const style = getComputedStyle(el);
      if (style.overflow === 'hidden' || style.textOverflow === 'ellipsis' || el.clientWidth === 0) continue;
      if (el.scrollWidth > el.clientWidth + 1) found.push(`${el.tagName.toLowerCase()}.${el.className}: ${el.textContent.trim().slice(0, 40)}`);
    }
    return found;
  });
}

async function addVault(t) {
  const folder = path.join(t.home, 'Garden');
  for (const [relative, content] of Object.entries(FILES)) {
    fs.mkdirSync(path.dirname(path.join(folder, relative)), { recursive: true });
    fs.writeFileSync(path.join(folder, relative), content);
  }
  const vault = await t.resolves('vault_add', { name: 'Garden', path: folder, mode: 'edit', color: '#A78BFA' });
  return { folder, vault };
}

async function selectVault(t, { showAll = true } = {}) {
  const vaultRow = await t.browser.$('button.select*=Garden');
  await vaultRow.waitForDisplayed({ timeout: 10000 });
  await vaultRow.click();
  await (await t.browser.$('[role="tree"]')).waitForDisplayed({ timeout: 10000 });
  if (!showAll) return;
  // Folders holding no note show only with every file listed.
  await (await t.browser.$('button[role="switch"][aria-checked="false"]')).click();
  await (await row(t, 'src')).waitForDisplayed({ timeout: 8000 });
}

const row = (t, relativePath) => t.browser.$(`[role="treeitem"][data-path="${relativePath}"]`);

async function openFromTree(t, relativePath) {
  const item = await row(t, relativePath);
  await item.waitForDisplayed({ timeout: 8000 });
  await item.click();
}

async function tabTitles(t) {
  return t.browser.execute(() => [...document.querySelectorAll('[role="tab"]')].map((tab) => tab.textContent.trim()));
}

test('the launch screen on first start, dark and then light', async (t) => {
  await waitFor(t, () => t.browser.execute(() => !!document.querySelector('.cards')), 'the launch screen never appeared');
  assert.deepEqual(await rawKeys(t), []);
  assert.deepEqual(await overflowing(t), []);
  await shot(t, '01-launch-dark');
  await (await t.browser.$('button.section-header')).click();
  await waitFor(t, () => t.browser.execute(() => document.querySelectorAll('[aria-label] kbd, kbd').length > 0), 'the shortcuts never opened');
  assert.deepEqual(await rawKeys(t), []);
  assert.deepEqual(await overflowing(t), []);
  await shot(t, '01b-launch-shortcuts');

  await t.changeSettings((settings) => {
    settings.appearance.themeMode = 'always-light';
  });
  await waitFor(t, () => t.browser.execute(() => !!document.querySelector('.cards')), 'the launch screen never came back');
  assert.equal((await t.resolves('settings_read')).appearance.themeMode, 'always-light');
  assert.deepEqual(await rawKeys(t), []);
  await shot(t, '02-launch-light');
});

test('a vault tree in French, then in English', async (t) => {
  await addVault(t);
  await setLocale(t, 'fr');
  await selectVault(t);
  await (await row(t, 'notes')).waitForDisplayed({ timeout: 8000 });
  await (await row(t, 'notes')).click();
  await (await row(t, 'notes/ideas.md')).waitForDisplayed({ timeout: 8000 });
  const names = await t.browser.execute(() => [...document.querySelectorAll('[role="treeitem"]')].map((item) => item.getAttribute('data-path')));
  for (const expected of ['notes', 'notes/ideas.md', 'notes/todo.md', 'Welcome.md', 'src']) assert.ok(names.includes(expected), `${expected} missing from ${names}`);
  assert.equal(await t.browser.execute(() => document.documentElement.lang), 'fr');
  assert.deepEqual(await rawKeys(t), []);
  assert.deepEqual(await overflowing(t), []);
  await shot(t, '03-tree-fr');
  await (await row(t, 'Welcome.md')).click({ button: 'right' });
  await (await t.browser.$('[role="menu"]')).waitForDisplayed({ timeout: 5000 });
  assert.deepEqual(await rawKeys(t), []);
  assert.deepEqual(await overflowing(t), []);
  await shot(t, '03b-context-menu-fr');
  await t.browser.keys('Escape');
  assert.deepEqual(await pageErrors(t), []);

  await setLocale(t, 'en');
  // The vault of the last opened file comes back by itself; with none, it is chosen again.
  await selectVault(t, { showAll: false });
  await (await row(t, 'notes/ideas.md')).waitForDisplayed({ timeout: 8000 });
  assert.equal(await t.browser.execute(() => document.documentElement.lang), 'en');
  assert.deepEqual(await rawKeys(t), []);
  assert.deepEqual(await overflowing(t), []);
  await shot(t, '04-tree-en');
  assert.deepEqual(await pageErrors(t), []);
});

test('two tabs, the code viewer, the image viewer and a note with front matter', async (t) => {
  await addVault(t);
  await setLocale(t, 'en');
  await selectVault(t);

  await openFromTree(t, 'Welcome.md');
  await t.browser.$(NOTE_EDITOR).waitForExist({ timeout: 10000 });
  await (await row(t, 'notes')).click();
  await openFromTree(t, 'notes/ideas.md');
  await waitFor(t, async () => (await tabTitles(t)).length === 2, 'a second tab never opened');
  assert.deepEqual(await rawKeys(t), []);
  assert.deepEqual(await overflowing(t), []);
  await shot(t, '05-two-tabs');

  await (await row(t, 'src')).click();
  await openFromTree(t, 'src/main.ts');
  await waitFor(t, () => t.browser.execute(() => document.body.innerText.includes('greet')), 'the code never showed');
  assert.deepEqual(await rawKeys(t), []);
  await shot(t, '06-code-viewer');

  await openFromTree(t, 'pixel.png');
  await waitFor(
    t,
    () => t.browser.execute(() => [...document.querySelectorAll('main img')].some((img) => img.complete && img.naturalWidth === 96)),
    'the image never loaded',
  );
  assert.deepEqual(await rawKeys(t), []);
  await shot(t, '07-image-viewer');

  const welcome = await t.browser.$('[role="tab"]*=Welcome');
  await welcome.click();
  await t.browser.$(NOTE_EDITOR).waitForExist({ timeout: 10000 });
  await (await (await t.browser.$('main')).$('button*=Frontmatter')).click();
  await waitFor(t, () => t.browser.execute(() => document.body.innerText.includes('intro')), 'the front matter never showed');
  assert.deepEqual(await rawKeys(t), []);
  await shot(t, '08-rich-editor-front-matter');

  await (await t.browser.$('header.chrome button[aria-label="Copy document content"]')).click();
  await waitFor(t, () => t.browser.execute(() => document.body.innerText.includes('Document copied')), 'copying the note said nothing');

  // The text width slider of the status bar changes the stored setting.
  await t.browser.execute(() => {
    const slider = document.querySelector('footer.status-bar input[type="range"]');
    slider.value = '80';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await waitFor(
    t,
    async () => (await t.resolves('settings_read')).appearance.editorContentWidth === 80,
    'the text width never reached the settings',
  );

  // The document actions in the top strip: the source view and the outline.
  await (await t.browser.$('header.chrome [role="radio"][aria-label="Markdown source mode"]')).click();
  await waitFor(
    t,
    () => t.browser.execute(() => (document.querySelector('textarea.source')?.value ?? '').startsWith('---\ntitle: Welcome')),
    'the source view never showed the note',
  );
  await (await t.browser.$('header.chrome button[aria-label="Show document outline"]')).click();
  const outline = await t.browser.$('aside*=Welcome');
  await outline.waitForDisplayed({ timeout: 5000 });
  assert.deepEqual(await rawKeys(t), []);
  assert.deepEqual(await overflowing(t), []);
  await shot(t, '09-source-view-outline');
  assert.deepEqual(await pageErrors(t), []);
});

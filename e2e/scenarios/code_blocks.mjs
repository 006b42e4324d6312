// Code blocks and Mermaid diagrams in the real program: a TypeScript fence is highlighted, a
// mermaid fence is drawn as an SVG, hostile diagram labels leave nothing that can run in the
// page, and an edit made in a diagram's source view is drawn and saved as a mermaid fence.
import fs from 'node:fs';
import { assert, test } from '../lib/harness.mjs';
import { openNoteFromRecentFiles, RICH } from '../lib/notes.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function openNote(t, text) {
  const file = await openNoteFromRecentFiles(t, text);
  await t.browser.$(RICH).waitForDisplayed({ timeout: 10000 });
  return file;
}

const NOTE = [
  '# Code',
  '',
  '```ts',
  'const answer: number = 42;',
  'function greet(name: string) { return `hi ${name}`; }',
  '```',
  '',
  '```mermaid',
  'graph TD;',
  '    A[Start] --> B[End]',
  '```',
  ''
].join('\n');

test('a ts fence shows highlighted tokens and a mermaid fence an SVG, and opening writes nothing', async (t) => {
  const file = await openNote(t, NOTE);
  const mtime = fs.statSync(file).mtimeMs;
  // Highlighting may reach the lines one after the other: wait for the tokens looked at below.
  await t.browser.waitUntil(
    () =>
      t.browser.execute(() => {
        const texts = [...document.querySelectorAll('[data-content-type="codeBlock"] code span.shiki')].map((span) => span.textContent.trim());
        return texts.includes('const') && texts.includes('42');
      }),
    { timeout: 20000, timeoutMsg: 'the code block was never highlighted' }
  );
  const tokens = await t.browser.execute(() =>
    [...document.querySelectorAll('[data-content-type="codeBlock"] code span.shiki')].map((span) => ({
      text: span.textContent,
      color: getComputedStyle(span).color
    }))
  );
  const keyword = tokens.find((token) => token.text.trim() === 'const');
  const number = tokens.find((token) => token.text.trim() === '42');
  assert.ok(keyword && number, JSON.stringify(tokens.slice(0, 8)));
  assert.notEqual(keyword.color, number.color, 'a keyword and a number share one colour');
  assert.equal(await t.browser.$('[data-content-type="codeBlock"] select').getValue(), 'typescript');

  const svg = await t.browser.$('.qv-mermaid-diagram svg');
  await svg.waitForExist({ timeout: 30000, timeoutMsg: 'the diagram was never drawn' });
  const labels = await t.browser.execute(() => document.querySelector('.qv-mermaid-diagram svg').textContent);
  assert.match(labels, /Start/);
  assert.match(labels, /End/);
  await sleep(2500);
  assert.equal(fs.readFileSync(file, 'utf8'), NOTE);
  assert.equal(fs.statSync(file).mtimeMs, mtime);
});

test('hostile diagram labels leave no handler, script or script URL in the page', async (t) => {
  const hostile = [
    '```mermaid',
    'graph TD;',
    '    A["<img src=x onerror=window.__pwned=1>"] --> B["<a href=\'javascript:window.__pwned=2\'>link</a>"]',
    '    B --> C["<script>window.__pwned=3</script>safe"]',
    '    C --> D["<svg onload=window.__pwned=4></svg>"]',
    '    click A call window.alert()',
    '```',
    ''
  ].join('\n');
  await openNote(t, `Hostile\n\n${hostile}`);
  await t.browser.execute(() => {
    window.__pwned = 0;
  });
  await t.browser.$('.qv-mermaid-diagram svg').waitForExist({ timeout: 30000, timeoutMsg: 'the diagram was never drawn' });
  await sleep(1000);
  const found = await t.browser.execute(() => {
    const root = document.querySelector('.qv-mermaid-diagram');
    const all = [root, ...root.querySelectorAll('*')];
    return {
      handlers: all.flatMap((element) => [...element.attributes].filter((attribute) => /^on/i.test(attribute.name)).map((attribute) => `${element.tagName} ${attribute.name}`)),
      scripts: root.querySelectorAll('script').length,
      scriptUrls: all.flatMap((element) => [...element.attributes].filter((attribute) => /^\s*javascript:/i.test(attribute.value)).map((attribute) => attribute.name)),
      pwned: window.__pwned,
      text: root.textContent
    };
  });
  assert.deepEqual(found.handlers, []);
  assert.equal(found.scripts, 0);
  assert.deepEqual(found.scriptUrls, []);
  assert.equal(found.pwned, 0);
  assert.match(found.text, /link/);
});

test('switching a diagram to its source, editing and switching back draws and saves the new source', async (t) => {
  const file = await openNote(t, NOTE);
  await t.browser.$('.qv-mermaid-diagram svg').waitForExist({ timeout: 30000 });
  const toggle = await t.browser.$('.qv-mermaid-toggle');
  assert.equal(await toggle.getProperty('textContent'), 'Code');
  await toggle.click();
  const source = await t.browser.$('.qv-mermaid-source');
  await source.waitForDisplayed({ timeout: 5000 });
  assert.equal(await t.browser.execute(() => document.activeElement?.className), 'qv-mermaid-source');
  // Keys typed in the text area are its own: Backspace deletes a character, not the block.
  await t.browser.keys('xy');
  await t.browser.keys('\uE003');
  assert.equal(await t.browser.execute(() => document.querySelector('.qv-mermaid-source').value.endsWith('B[End]x')), true);
  await t.browser.keys('\uE003');
  // WebDriver's key input drops repeated characters (the "--" of an arrow), so the text is put in
  // the focused text area as a paste would put it.
  await t.browser.execute(() => {
    const area = document.querySelector('.qv-mermaid-source');
    area.setRangeText('\n    B --> C[Later]', area.value.length, area.value.length, 'end');
    area.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
  });
  await t.browser.$('.qv-mermaid-toggle').click();
  await t.browser.waitUntil(
    () => t.browser.execute(() => document.querySelector('.qv-mermaid-diagram svg')?.textContent.includes('Later') ?? false),
    { timeout: 20000, timeoutMsg: 'the new source was never drawn' }
  );
  await t.browser.waitUntil(() => fs.readFileSync(file, 'utf8').includes('B --> C[Later]'), {
    timeout: 6000,
    timeoutMsg: `the note on disk holds ${JSON.stringify(fs.readFileSync(file, 'utf8'))}`
  });
  assert.equal(fs.readFileSync(file, 'utf8'), NOTE.replace('B[End]\n', 'B[End]\n    B --> C[Later]\n'));
});

test('the slash item "Mermaid diagram" inserts an empty diagram ready to type in, saved as a mermaid fence', async (t) => {
  const file = await openNote(t, 'Intro\n');
  const line = await t.browser.$(`${RICH} .bn-inline-content`);
  const size = await line.getSize();
  await line.click({ x: Math.floor(size.width / 2) - 2, y: 0 });
  await t.browser.keys('End');
  await t.browser.keys('Enter');
  await t.browser.keys('/mermaid');
  await t.browser.$('.slash-menu').waitForDisplayed({ timeout: 5000 });
  const first = await t.browser.$('.slash-menu [data-key]');
  assert.equal(await first.getAttribute('data-key'), 'mermaid');
  assert.match(await first.getText(), /Mermaid diagram/);
  await t.browser.keys('Enter');
  await t.browser.waitUntil(
    () => t.browser.execute(() => document.activeElement?.classList.contains('qv-mermaid-source') ?? false),
    { timeout: 5000, timeoutMsg: 'the new diagram did not take the focus' }
  );
  assert.equal(await t.browser.$('.qv-mermaid').getAttribute('data-view'), 'code');
  await t.browser.execute(() => {
    const area = document.querySelector('.qv-mermaid-source');
    area.setRangeText('pie\n    "a" : 1', 0, area.value.length, 'end');
  });
  await t.browser.$('.qv-mermaid-toggle').click();
  await t.browser.$('.qv-mermaid-diagram svg').waitForExist({ timeout: 30000, timeoutMsg: 'the new diagram was never drawn' });
  await t.browser.waitUntil(() => fs.readFileSync(file, 'utf8') === 'Intro\n\n```mermaid\npie\n    "a" : 1\n```\n', {
    timeout: 6000,
    timeoutMsg: `the note on disk holds ${JSON.stringify(fs.readFileSync(file, 'utf8'))}`
  });
});

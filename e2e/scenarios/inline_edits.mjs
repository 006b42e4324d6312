// Typing inside a paragraph with the real pointer and keys (xdotool): a letter typed before,
// inside or after each inline construct (wiki links, embeds, literal brackets, stars,
// underscores, trailing spaces, inline HTML, code spans, footnote references, every link form)
// changes only that letter in the file, and a click into any link's text puts the caret there,
// the link's other bytes staying as written. A toggle item made from the slash menu takes the
// note's own bullet.
import fs from 'node:fs';
import { spawnSync } from 'node:child_process';
import { assert, skip, test } from '../lib/harness.mjs';
import { fileBecomes } from '../lib/files.mjs';
import { openNoteFromRecentFiles, RICH } from '../lib/notes.mjs';
import { pointAfter } from '../lib/richText.mjs';

const AUTOSAVE_MS = 1500;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function xdotool(...args) {
  const run = spawnSync('xdotool', args.map(String), { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
}

/** The program's window on the X display: its left and top corner. */
function windowOrigin(pid) {
  const ids = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean);
  for (const id of ids) {
    const geometry = spawnSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' }).stdout;
    const value = (key) => Number(new RegExp(`${key}=(\\d+)`).exec(geometry)?.[1] ?? NaN);
    if (value('WIDTH') > 400) return { x: value('X'), y: value('Y') };
  }
  return null;
}

/** Clicks with the real pointer right after `shownBefore`. */
async function clickAfter(t, origin, shownBefore) {
  const { x, y } = await pointAfter(t, RICH, shownBefore);
  xdotool('mousemove', Math.round(origin.x + x), Math.round(origin.y + y));
  await sleep(100);
  xdotool('click', 1);
  await sleep(250);
}

/** Clicks with the real pointer right after `shownBefore` and types `letter` with real keys. */
async function typeAfter(t, origin, shownBefore, letter) {
  await clickAfter(t, origin, shownBefore);
  xdotool('type', '--delay', 60, letter);
  await sleep(150);
}

/** Opens `note` in the rich view for the real pointer and keys: its file and the window's corner. */
async function openForPointer(t, note) {
  if (spawnSync('xdotool', ['version']).status !== 0) skip('xdotool is not installed');
  const file = await openNoteFromRecentFiles(t, note);
  await t.browser.$(RICH).waitForDisplayed({ timeout: 10000 });
  const origin = windowOrigin(t.pid());
  assert.ok(origin, 'the program window was not found on the display');
  return { file, origin };
}

/**
 * Opens a note of one paragraph per case ("¦" marks where the letter must land in the file),
 * clicks after each case's shown text from the last case up (a link's toolbar comes up below
 * its link, never over a line still to click), types "Y" there and checks the file.
 */
async function typeInEach(t, cases, tail = '') {
  const note = cases.map(([marked]) => marked.replace('¦', '')).join('\n\n') + '\n' + tail;
  const { file, origin } = await openForPointer(t, note);
  const done = cases.map(([marked]) => marked.replace('¦', ''));
  for (let index = cases.length - 1; index >= 0; index--) {
    const [marked, shownBefore] = cases[index];
    await typeAfter(t, origin, shownBefore, 'Y');
    done[index] = marked.replace('¦', 'Y');
    await fileBecomes(file, done.join('\n\n') + '\n' + tail);
  }
}

test('a letter typed before, inside and after brackets, stars, underscores and trailing spaces changes only that letter', async (t) => {
  await typeInEach(t, [
    ['See ¦[[alpha]] more words here [[beta]]', 'See '],
    ['Open [[gam¦ma]] more words here [[delta]]', 'Open [[gam'],
    ['Then [[eps]] mo¦re words here [[zeta]]', 'Then [[eps]] mo'],
    ['Look ¦![[pic.png]] here', 'Look '],
    ['Show ![[ima¦ge.png]] here', 'Show ![[ima'],
    ['View ![[photo.png]] he¦re', 'photo.png]] he'],
    ['- item ¦[a] and more [b]', 'item '],
    ['- thing [c¦] and more [d]', 'thing [c'],
    ['- entry [e] and mo¦re [f]', '[e] and mo'],
    ['Compute ¦2*3 and 4 * 5', 'Compute '],
    ['Count 6*¦7 and 8 * 9', 'Count 6*'],
    ['Sum 1*2 and 3 * 4 mo¦re', '4 mo'],
    ['Use ¦snake_case and a_b_c', 'Use '],
    ['Name camel_¦case and d_e_f', 'camel_'],
    ['Call kebab_case and g_h_i la¦st', 'i la'],
    ['Trailing 2*3 mo¦re words. ', 'Trailing 2*3 mo'],
    ['Spaces [x] at the en¦d  ', 'at the en']
  ]);
});

test('a letter typed before, inside and after inline HTML, code spans and footnote references changes only that letter', async (t) => {
  await typeInEach(
    t,
    [
      ['Water is ¦H<sub>2</sub>O here', 'Water is '],
      ['Press <kbd>Ctr¦l</kbd> now [x]', 'Ctr'],
      ['Heavy D<sub>2</sub>O wa¦ter [y]', 'O wa'],
      ['Run ¦``npm ci`` now [x]', 'Run '],
      ['Do ``make bu¦ild`` now [y]', 'make bu'],
      ['Try ``cargo test`` la¦ter [z]', 'test la'],
      ['A clai¦m.[^1] more', 'A clai'],
      ['Other claim.[^¦1] more', 'Other claim.[^'],
      ['Another claim.[^1] mo¦re [x]', 'Another claim.[^1] mo'],
      // A note of one word reads as a link definition: its reference shows as one piece.
      ['Third clai¦m.[^2] more', 'Third clai'],
      ['Fourth claim.[^2] mo¦re [q]', 'Fourth claim.^2 mo']
    ],
    '\n[^2]: Two.\n\n[^1]: The source.\n'
  );
});

test('the text of every form of link is edited by a click into it, and the rest of the link stays as written', async (t) => {
  await typeInEach(
    t,
    [
      ['A [pla¦in link](https://x.y/a) and [b]', 'A pla'],
      ['A [tit¦led link](https://x.y/b "The title") and [c]', 'A tit'],
      ['A [refe¦rence link][site] and [d]', 'A refe'],
      ['A <https://exa¦mple.com/auto> and [e]', 'A https://exa'],
      ['A [link](https://x.y/c "T") an¦d [f]', 'A link an'],
      ['A [ang¦le link](<a b.md>) and [g]', 'A ang'],
      ['Before ¦[plain](https://x.y/d) and [h]', 'Before '],
      ['Prior ¦[titled](https://x.y/e "T") and [i]', 'Prior '],
      ['Ahead ¦[refer][site] and [j]', 'Ahead '],
      ['Front ¦<https://example.com/front> and [k]', 'Front '],
      ['A [ref2][site] af¦ter [l]', 'ref2 af'],
      ['Also <https://example.com/back> la¦ter [m]', 'back la']
    ],
    '\n[site]: https://example.com/site\n'
  );
  // The caret stayed in the note: the link toolbar's field takes the focus only when clicked.
  assert.equal(await t.browser.execute((css) => document.querySelector(css).contains(document.activeElement), RICH), true);
});

test('"Toggle List" from the slash menu makes an item with the bullet the note\'s lists use', async (t) => {
  const note = '- one [a]\n- two\n\nIntro [[x]] here\n';
  const { file, origin } = await openForPointer(t, note);
  await clickAfter(t, origin, 'here');
  xdotool('key', 'Return');
  xdotool('type', '--delay', 60, '/toggle');
  const first = () => t.browser.execute(() => document.querySelector('.slash-menu [data-key]')?.getAttribute('data-key'));
  await t.browser.waitUntil(async () => (await first()) === 'toggle_list', { timeout: 10000, timeoutMsg: 'the slash menu does not offer "Toggle List" first for "toggle"' });
  xdotool('key', 'Return');
  await t.browser.$('.slash-menu').waitForDisplayed({ reverse: true, timeout: 10000 });
  xdotool('type', '--delay', 60, 'Item');
  await fileBecomes(file, `${note}\n- Item\n`);
});

test('the formatting toolbar hides while its selection is scrolled out of view and comes back with it', async (t) => {
  const paragraphs = Array.from({ length: 80 }, (_, index) => `Paragraph number ${index} with some words in it.`);
  const { origin } = await openForPointer(t, `Select this word here\n\n${paragraphs.join('\n\n')}\n`);
  const { x, y } = await pointAfter(t, RICH, 'Select th');
  xdotool('mousemove', Math.round(origin.x + x), Math.round(origin.y + y));
  await sleep(100);
  xdotool('click', '--repeat', 2, '--delay', 80, 1);
  const toolbar = () => t.browser.execute(() => !!document.querySelector('[role="toolbar"][aria-label="Formatting"]'));
  await t.browser.waitUntil(toolbar, { timeout: 10000, timeoutMsg: 'the formatting toolbar never came up for the selected word' });
  await t.browser.execute(() => (document.querySelector('.canvas-scroll').scrollTop = 3000));
  await t.browser.waitUntil(async () => !(await toolbar()), { timeout: 10000, timeoutMsg: 'the formatting toolbar stayed over other lines' });
  await t.browser.execute(() => (document.querySelector('.canvas-scroll').scrollTop = 0));
  await t.browser.waitUntil(toolbar, { timeout: 10000, timeoutMsg: 'the formatting toolbar did not come back with its selection' });
});

test('after the theme is flipped from light to dark in the palette, the next key typed lands at the caret in the carried block', async (t) => {
  const note = '# Title\n\nFirst line\n\nSecond line\n';
  const { file, origin } = await openForPointer(t, note);
  const scheme = () => t.browser.execute(() => document.documentElement.style.colorScheme);
  const toggleTheme = async () => {
    await t.browser.keys(['Control', 'k']);
    await (await t.browser.$('.palette-input')).waitForDisplayed({ timeout: 10000 });
    await t.browser.keys('Tog Theme');
    await t.browser.waitUntil(async () => (await t.browser.$$('.palette-row')).length > 0, { timeout: 10000 });
    await t.browser.keys('Enter');
    await t.browser.waitUntil(() => t.browser.execute(() => !document.querySelector('.palette-input')), { timeout: 10000 });
  };
  // Toggle Theme goes from following the desktop (light here) to always light, then to always dark.
  await toggleTheme();
  assert.equal(await scheme(), 'light');
  await clickAfter(t, origin, 'Second line');
  await toggleTheme();
  await t.browser.waitUntil(async () => (await scheme()) === 'dark', { timeout: 10000, timeoutMsg: 'the window never turned dark' });
  await t.browser
    .waitUntil(() => t.browser.execute((css) => !!document.querySelector(css)?.contains(document.activeElement), RICH), { timeout: 10000 })
    .catch(async () => assert.fail(`the focus is on ${await t.browser.execute(() => document.activeElement?.tagName)}`));
  xdotool('type', '--delay', 60, 'Z');
  await fileBecomes(file, note.replace('Second line', 'ZSecond line'));
});

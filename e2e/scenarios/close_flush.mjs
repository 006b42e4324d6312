// Keys typed just before the window closes are saved: real keys through the X server, 30 ms
// apart, then at once Alt+F4 (answered by a window manager, as on a desktop) or a press on the
// interface's own close button. The web view hands the page its keys one at a time, so under
// load several may still be on their way when the close arrives.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assert, skip, test } from '../lib/harness.mjs';
import { openNoteFromRecentFiles, RICH } from '../lib/notes.mjs';

const TYPED = ' closingwords';
// Typed at the end of the note's first paragraph: a long note's rich view shows its first blocks first.
const FIRST = 'First words';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function xdotool(...args) {
  const run = spawnSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 60000 });
  assert.equal(run.status, 0, `xdotool ${args.join(' ')}: ${run.stderr}`);
  return run.stdout.trim();
}

const installed = (program) => spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;

/**
 * Runs `work` with openbox managing the screen (its own rc.xml binds Alt+F4 to Close), and stops
 * it afterwards so that the other scenarios keep a screen without a window manager.
 */
async function withWindowManager(t, work) {
  const home = path.join(t.dir, 'openbox-home');
  fs.mkdirSync(home, { recursive: true });
  const manager = spawn('openbox', ['--sm-disable'], {
    stdio: 'ignore',
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') },
  });
  const ended = new Promise((resolve) => manager.once('exit', resolve));
  try {
    for (let waited = 0; ; waited += 100) {
      const check = spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' });
      if (/window id/.test(check.stdout)) break;
      assert.ok(waited < 60000, 'the window manager never started');
      await sleep(100);
    }
    return await work();
  } finally {
    manager.kill();
    await ended;
  }
}

function programWindow(t) {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(t.pid()), '--name', '^Quivet$'], {
    encoding: 'utf8',
  });
  const [id] = found.stdout.trim().split('\n').filter(Boolean);
  assert.ok(id, 'no visible window of the program');
  const geometry = Object.fromEntries(
    xdotool('getwindowgeometry', '--shell', id).split('\n').map((line) => line.split('=')).map(([key, value]) => [key, Number(value)])
  );
  return { id, x: geometry.X, y: geometry.Y };
}

/** The note opened in the rich view with the caret at the end of its first paragraph, the window focused. */
async function readyToType(t, text) {
  const file = await openNoteFromRecentFiles(t, text);
  await t.browser.$(RICH).waitForDisplayed({ timeout: 30000 });
  const window = programWindow(t);
  xdotool('windowactivate', '--sync', window.id);
  await t.browser.execute((rich, first) => {
    const paragraph = [...document.querySelectorAll(`${rich} p`)].find((p) => p.textContent === first);
    paragraph.closest('[contenteditable="true"]').focus();
    const range = document.createRange();
    range.selectNodeContents(paragraph);
    range.collapse(false);
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(range);
  }, RICH, FIRST);
  return { file, window };
}

const shortNote = `# Closing\n\n${FIRST}\n\nTwo\n\nThree\n`;
const longNote = `# Closing\n\n${FIRST}\n\n${Array.from({ length: 1600 }, (_, n) => `Paragraph ${n} holds a line of ordinary words, long enough.`).join('\n\n')}\n`;

// Each close: what to do before typing, and the xdotool command run the moment typing ends.
const closes = {
  'Alt+F4': async () => ['key', 'alt+F4'],
  'the close button': async (t, window) => {
    const box = await t.browser.execute(() => {
      const rect = document.querySelector('.window-controls .close').getBoundingClientRect();
      return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2) };
    });
    xdotool('mousemove', window.x + box.x, window.y + box.y);
    return ['click', 1];
  },
};

for (const [noteName, note] of [['a short note', shortNote], ['a 160 KB note', longNote]]) {
  for (const [closeName, close] of Object.entries(closes)) {
    test(`keys typed just before ${closeName} closes the window are all in ${noteName}`, async (t) => {
      if (!installed('xdotool') || !installed('openbox') || !installed('xprop')) skip('xdotool, openbox or xprop is missing');
      await withWindowManager(t, async () => {
        const { file, window } = await readyToType(t, note);
        const closing = await close(t, window);
        // The close follows the last key as closely as a person's would (xdotool's type takes
        // every word after it as text, so the close is a run of its own).
        xdotool('type', '--delay', 30, TYPED);
        xdotool(...closing);
        assert.equal(await t.waitForExit(120000), 0);
        assert.equal(fs.readFileSync(file, 'utf8'), note.replace(`${FIRST}\n`, `${FIRST}${TYPED}\n`));
      });
    });
  }
}

// The system's tooltip follows a title that changes under a still pointer: the sidebar button's
// tooltip reads "Replier la sidebar", the button is clicked with the real pointer (xdotool) that
// then stays where it is, and the tooltip shown next reads "Déplier la sidebar", never the old
// text. Under automation the program reports the text of the tooltip on screen as the event
// "automation:tooltip" ("" when none is shown).
import { spawnSync } from 'node:child_process';
import { eventually } from '../lib/files.mjs';
import { assert, skip, test } from '../lib/harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function xdotool(...args) {
  const run = spawnSync('xdotool', args.map(String), { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim();
}

/** The program's window on the X display: its left and top corner. */
function windowOrigin(pid) {
  const ids = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).stdout.trim().split('\n');
  for (const id of ids.filter(Boolean)) {
    const geometry = xdotool('getwindowgeometry', '--shell', id);
    const value = (key) => Number(new RegExp(`${key}=(\\d+)`).exec(geometry)?.[1] ?? NaN);
    if (value('WIDTH') > 400) return { x: value('X'), y: value('Y') };
  }
  return null;
}

/** Every tooltip text reported since the listener was added, in order. */
async function tooltipsSeen(t) {
  return t.browser.execute(() => window.__tooltips.slice());
}

/** Waits until the tooltip on screen reads `text`; the failure lists what was shown. */
async function tooltipBecomes(t, text, what) {
  const shown = await eventually(async () => (await tooltipsSeen(t)).at(-1) === text, what, 10000).catch(() => false);
  if (!shown) assert.fail(`${what}: the tooltips shown were ${JSON.stringify(await tooltipsSeen(t))}`);
}

test('the sidebar button\'s tooltip follows its title when a click changes it under the still pointer', async (t) => {
  if (spawnSync('xdotool', ['version']).status !== 0) skip('xdotool is not installed');
  await t.browser.execute(() => localStorage.setItem('quivet.ui.locale.v1', 'fr'));
  await t.browser.refresh();
  const button = await t.browser.$('header.chrome button[title="Replier la sidebar"]');
  await button.waitForDisplayed({ timeout: 10000 });
  await t.browser.execute(() => {
    window.__tooltips = [];
    window.__QUIVET__.listen('automation:tooltip', (event) => window.__tooltips.push(event.payload));
  });
  const origin = windowOrigin(t.pid());
  assert.ok(origin, 'the program window was not found on the display');
  const centre = await t.browser.execute(() => {
    const rect = document.querySelector('header.chrome button[title="Replier la sidebar"]').getBoundingClientRect();
    return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
  });
  const x = Math.round(origin.x + centre.x);
  const y = Math.round(origin.y + centre.y);
  // Arrive from elsewhere in the window, as a pointer does.
  xdotool('mousemove', x + 200, y + 200);
  await sleep(200);
  xdotool('mousemove', x, y);
  await tooltipBecomes(t, 'Replier la sidebar', 'the tooltip never showed');

  const before = (await tooltipsSeen(t)).length;
  xdotool('click', 1);
  await t.browser.$('header.chrome button[title="Déplier la sidebar"]').waitForExist({ timeout: 5000 });
  await tooltipBecomes(t, 'Déplier la sidebar', 'the tooltip kept the old title');
  // Once it has changed, the old text does not come back while the pointer stays.
  await sleep(1000);
  const after = (await tooltipsSeen(t)).slice(before);
  assert.ok(!after.slice(after.indexOf('Déplier la sidebar')).includes('Replier la sidebar'), JSON.stringify(after));
});

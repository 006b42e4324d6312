// The update banner in the real program. The update endpoint is fixed when the program is built
// (empty in this build, so the launch check finds nothing), so the banner is driven through its
// store with a stand-in for the updater plugins, which the page offers only under WebDriver.
// Pictures of each state go to QUIVET_E2E_SCREENSHOTS (default /tmp/quivet-shots).
import fs from 'node:fs';
import path from 'node:path';
import { assert, test } from '../lib/harness.mjs';
import { saveScreenShot } from '../lib/shots.mjs';

const SHOTS = process.env.QUIVET_E2E_SCREENSHOTS || '/tmp/quivet-shots';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function shot(t, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await sleep(300);
  await saveScreenShot(path.join(SHOTS, `${name}.png`));
}

async function banner(t, state) {
  const node = await t.browser.$(`.prompt[data-state="${state}"], .pill[data-state="${state}"]`);
  await node.waitForDisplayed({ timeout: 8000, timeoutMsg: `no banner in state ${state}` });
  return node;
}

test('the update banner offers, downloads with progress, retries and restarts', async (t) => {
  await t.browser.execute(() => localStorage.setItem('quivet.ui.locale.v1', 'en'));
  await t.browser.refresh();
  await t.browser.waitUntil(() => t.browser.execute(() => Boolean(window.__QUIVET_TEST__?.updater)), {
    timeout: 10000,
    timeoutMsg: 'the page offers no updater hook under WebDriver',
  });
  // The launch check went to the real plugin, which has no endpoint in this build: no banner.
  await sleep(500);
  assert.equal(await t.browser.execute(() => document.querySelector('.prompt[data-state], .pill[data-state]')?.getAttribute('data-state') ?? null), null);

  await t.browser.execute(() => {
    const fake = (window.__updateFake = { checks: [] });
    window.__QUIVET_TEST__.updater.useSeam({
      checkForUpdate: async (beta) => {
        fake.checks.push(beta);
        return { rid: 1, currentVersion: '0.2.0', version: '9.9.9', date: null, body: 'Notes' };
      },
      downloadAndStage: (_update, onProgress) =>
        new Promise((resolve, reject) => Object.assign(fake, { onProgress, resolve, reject })),
      restart: async () => {
        throw new Error('relaunch refused');
      },
    });
    void window.__QUIVET_TEST__.updater.checkNow(true);
  });
  const available = await banner(t, 'available');
  assert.equal(await available.$('.text').getText(), 'Quivet 9.9.9 is ready to install.');
  assert.deepEqual(await t.browser.execute(() => window.__updateFake.checks), [true]);
  await shot(t, 'updates-available');

  await available.$('button=Update').click();
  const downloading = await banner(t, 'downloading');
  // No length yet: no percentage, and the bar has no value.
  assert.equal(await downloading.$('.text').getText(), 'Fetching…');
  const bar = () => t.browser.execute(() => {
    const node = document.querySelector('.prompt progress');
    return { indeterminate: node.position === -1, value: node.value };
  });
  assert.deepEqual(await bar(), { indeterminate: true, value: 0 });
  await t.browser.execute(() => window.__updateFake.onProgress({ downloaded: 50, contentLength: 200 }));
  // Read as written: WebDriver's text turns the no-break spaces into plain ones.
  const written = () => t.browser.execute(() => document.querySelector('.prompt .text')?.textContent);
  await t.browser.waitUntil(async () => (await written()) === 'Fetching…\u00a025\u00a0%', {
    timeout: 5000,
    timeoutMsg: 'the percentage was not shown',
  });
  assert.deepEqual(await bar(), { indeterminate: false, value: 25 });
  await shot(t, 'updates-downloading');

  // A failed download is retried without a new check.
  await t.browser.execute(() => window.__updateFake.reject(new Error('connection reset')));
  const failed = await banner(t, 'error');
  assert.equal(await failed.$('.text').getText(), 'Download failed. Give it another shot?');
  await shot(t, 'updates-download-failed');
  await failed.$('button=Retry').click();
  await banner(t, 'downloading');
  assert.deepEqual(await t.browser.execute(() => window.__updateFake.checks), [true]);
  await t.browser.execute(() => window.__updateFake.resolve());

  const ready = await banner(t, 'ready');
  assert.equal(await ready.$('.text').getText(), 'Quivet 9.9.9 is staged. Restart to apply.');
  await shot(t, 'updates-ready');
  await ready.$('button=Later').click();
  const pill = await banner(t, 'ready-pill');
  assert.equal(await pill.getText(), 'Restart to finish updating');
  await pill.click();
  const restartFailed = await banner(t, 'error');
  assert.equal(await restartFailed.$('.text').getText(), 'Restart failed. Give it another shot?');
  await shot(t, 'updates-restart-failed');
  await restartFailed.$('button=Later').click();
  await t.browser.waitUntil(() => t.browser.execute(() => document.querySelector('.prompt[data-state], .pill[data-state]') === null), {
    timeout: 5000,
    timeoutMsg: 'Later left the error banner on screen',
  });
});

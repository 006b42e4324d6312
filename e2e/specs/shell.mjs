// The window shell: commands through the bridge, the permission table, events, the
// window and closing.
import fs from 'node:fs';
import path from 'node:path';
import { assert, skip, test } from '../lib/harness.mjs';

test('a loop command, a shell command and unknown names answer through the bridge', async (t) => {
  assert.equal(await t.resolves('platform_os'), 'linux');
  assert.equal(await t.resolves('plugin:app|version'), '0.2.0');
  assert.equal(await t.resolves('plugin:window|is_maximized'), false);
  await t.rejects('print_webview', {}, 'unsupported-platform');
  await t.rejects('no_such_command', {}, 'Command no_such_command not found');
  await t.rejects('window_set_background_color', { hex: '#12' }, 'invalid hex color: #12');
  assert.equal(await t.resolves('window_set_background_color', { hex: '#1d1f22' }), null);
});

test('an asynchronous command replies from its task', async (t) => {
  const reply = await t.invoke('url_open', {});
  if (!reply.ok && reply.error === 'Command url_open not found') skip('url_open is not in this build yet');
  assert.deepEqual(reply, {
    ok: false,
    error: 'invalid args `url` for command `url_open`: command url_open missing required key url',
  });
});

test('the permission table refuses what window "main" was not granted', async (t) => {
  for (const name of ['plugin:window|maximize', 'plugin:window|set_title', 'plugin:process|exit', 'plugin:log|log',
    'plugin:dialog|ask', 'plugin:Window|minimize', 'plugin:webview|set_webview_zoom']) {
    await t.rejects(name, {}, `Command ${name} not allowed by ACL`);
  }
  // Granted, but no plugin answers it while crash reporting is absent.
  await t.rejects('plugin:sentry|envelope', {}, 'Command envelope not found');
});

test('events reach the page listeners of their name, and unlisten stops them', async (t) => {
  const received = await t.browser.executeAsync((done) => {
    const seen = [];
    const bridge = window.__QUIVET__;
    Promise.all([
      bridge.listen('e2e-ping', (event) => seen.push(['ping', event.payload])),
      bridge.listen('e2e-other', (event) => seen.push(['other', event.payload])),
    ]).then(async ([unlistenPing]) => {
      await bridge.invoke('plugin:event|emit', { event: 'e2e-ping', payload: { n: 1, text: 'é\u2028' } });
      unlistenPing();
      await bridge.invoke('plugin:event|emit', { event: 'e2e-ping', payload: { n: 2 } });
      await bridge.invoke('plugin:event|emit', { event: 'e2e-other', payload: null });
      setTimeout(() => done(seen), 200);
    });
  });
  assert.deepEqual(received, [['ping', { n: 1, text: 'é\u2028' }], ['other', null]]);
});

test('the window opens at 1200x800, keeps its minimum size and reports resizes', async (t) => {
  assert.deepEqual(await t.browser.getWindowSize(), { width: 1200, height: 800 });
  await t.browser.execute(() => {
    window.__resized = [];
    window.__QUIVET__.listen('window:resized', (event) => window.__resized.push(event.payload));
  });
  await t.browser.setWindowSize(900, 600);
  await t.browser.waitUntil(() => t.browser.execute(() => window.__resized.length > 0), { timeout: 5000 });
  assert.deepEqual(await t.browser.execute(() => window.__resized.at(-1)), { width: 900, height: 600 });
  await t.browser.setWindowSize(500, 300);
  const small = await t.browser.getWindowSize();
  assert.ok(small.width >= 720 && small.height >= 480, `shrank to ${JSON.stringify(small)}`);
});

test('navigation away from the application origin is refused', async (t) => {
  await t.browser.execute(() => {
    window.location.href = 'https://example.com/';
  });
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.match(await t.browser.getUrl(), /^quivet:\/\/localhost\//);
  assert.equal(await t.resolves('platform_os'), 'linux');
});

test('the page is served with its policy and without scripts it did not list', async (t) => {
  const facts = await t.browser.executeAsync((done) => {
    const blocked = [];
    document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.violatedDirective));
    const script = document.createElement('script');
    script.textContent = 'window.__unlisted = true;';
    document.head.appendChild(script);
    fetch('/settings/general').then(async (response) => {
      done({
        blocked,
        unlisted: window.__unlisted === true,
        origin: location.origin,
        fallbackType: response.headers.get('content-type'),
        fallbackPolicy: response.headers.get('content-security-policy'),
      });
    });
  });
  assert.equal(facts.unlisted, false);
  assert.equal(facts.fallbackType, 'text/html');
  assert.match(facts.fallbackPolicy, /script-src 'self' 'sha256-/);
});

test('closing the window ends the program with code 0 and removes cli.json', async (t) => {
  fs.mkdirSync(t.configDir, { recursive: true });
  const discovery = path.join(t.configDir, 'cli.json');
  fs.writeFileSync(discovery, '{"port":22360}');
  await t.send('plugin:window|close');
  assert.equal(await t.waitForExit(), 0);
  assert.equal(fs.existsSync(discovery), false);
});

test('a listened close request keeps the window until the page destroys it', async (t) => {
  await t.browser.execute(() => {
    window.__closeRequests = 0;
    window.__QUIVET__.listen('window:close-requested', () => (window.__closeRequests += 1));
  });
  await t.resolves('plugin:window|close');
  await t.browser.waitUntil(() => t.browser.execute(() => window.__closeRequests === 1), { timeout: 5000 });
  assert.equal(await t.resolves('platform_os'), 'linux');
  await t.send('plugin:window|destroy');
  assert.equal(await t.waitForExit(), 0);
});

test('local storage survives a restart', async (t) => {
  await t.browser.execute(() => localStorage.setItem('quivet.e2e.kept', 'yes'));
  await t.send('plugin:window|close');
  assert.equal(await t.waitForExit(), 0);
  await t.launch();
  assert.equal(await t.browser.execute(() => localStorage.getItem('quivet.e2e.kept')), 'yes');
});

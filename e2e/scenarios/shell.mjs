// The window shell: commands through the bridge, the permission table, events, the
// window and closing.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from '../lib/files.mjs';
import { assert, skip, test } from '../lib/harness.mjs';
import { openNoteFromRecentFiles } from '../lib/notes.mjs';

test('a loop command, a shell command and unknown names answer through the bridge', async (t) => {
  assert.equal(await t.resolves('platform_os'), 'linux');
  assert.equal(await t.resolves('plugin:app|version'), '0.2.0');
  assert.equal(await t.resolves('plugin:window|is_maximized'), false);
  assert.equal(await t.resolves('plugin:path|resolve_directory', { directory: 'home' }), t.home);
  await t.rejects('plugin:path|resolve_directory', { directory: 'nowhere' }, 'unknown directory: nowhere');
  assert.equal(await t.resolves('plugin:window|set_theme', { theme: 'dark' }), null);
  assert.equal(await t.resolves('plugin:window|set_theme', { theme: null }), null);
  await t.rejects('plugin:window|set_theme', { theme: 'blue' },
    'invalid args `theme` for command `set_theme`: unknown variant `blue`, expected `light` or `dark`');
  assert.equal(await t.resolves('plugin:updater|check'), null);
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

// Every key of the permission table, by plugin. Each is answered by its plugin; only the crash
// report bridge is absent while crash reporting is off. The window's own actions (close,
// minimize, dragging, ...) and the file choosers have tests of their own.
const GRANTED = {
  app: ['bundle_type', 'identifier', 'name', 'register_listener', 'remove_listener', 'shell_version',
    'supports_multiple_windows', 'version'],
  dialog: ['message', 'open', 'save'],
  event: ['emit', 'emit_to', 'listen', 'unlisten'],
  image: ['from_bytes', 'from_path', 'new', 'rgba', 'size'],
  menu: ['append', 'create_default', 'get', 'insert', 'is_checked', 'is_enabled', 'items', 'new', 'popup', 'prepend',
    'remove', 'remove_at', 'set_accelerator', 'set_as_app_menu', 'set_as_help_menu_for_nsapp', 'set_as_window_menu',
    'set_as_windows_menu_for_nsapp', 'set_checked', 'set_enabled', 'set_icon', 'set_text', 'text'],
  path: ['basename', 'dirname', 'extname', 'is_absolute', 'join', 'normalize', 'resolve', 'resolve_directory'],
  process: ['restart'],
  resources: ['close'],
  sentry: ['breadcrumb', 'envelope'],
  tray: ['get_by_id', 'new', 'remove_by_id', 'set_icon', 'set_icon_as_template', 'set_icon_with_as_template',
    'set_menu', 'set_show_menu_on_left_click', 'set_temp_dir_path', 'set_title', 'set_tooltip', 'set_visible'],
  updater: ['check', 'download', 'download_and_install', 'install'],
  webview: ['get_all_webviews', 'internal_toggle_devtools', 'webview_position', 'webview_size'],
  window: ['activity_name', 'available_monitors', 'current_monitor', 'cursor_position', 'get_all_windows',
    'inner_position', 'inner_size', 'internal_toggle_maximize', 'is_always_on_top', 'is_closable', 'is_decorated',
    'is_enabled', 'is_focused', 'is_fullscreen', 'is_maximizable', 'is_maximized', 'is_minimizable', 'is_minimized',
    'is_resizable', 'is_visible', 'monitor_from_point', 'outer_position', 'outer_size', 'primary_monitor',
    'scale_factor', 'scene_identifier', 'theme', 'title', 'close', 'destroy', 'minimize', 'set_theme',
    'start_dragging', 'toggle_maximize'],
};
const TESTED_ELSEWHERE = new Set(['dialog|message', 'dialog|open', 'dialog|save', 'process|restart', 'window|close',
  'window|destroy', 'window|minimize', 'window|toggle_maximize', 'window|internal_toggle_maximize',
  'window|start_dragging', 'updater|download', 'updater|download_and_install', 'updater|install']);

const withoutName = ({ name, ...rest }) => rest;

test('every command the permission table grants is answered by its plugin', async (t) => {
  await interfaceShown(t);
  assert.equal(Object.values(GRANTED).flat().length, 108);
  // The monitor's name is the X server's to give.
  const monitor = { size: { width: 1280, height: 800 }, position: { x: 0, y: 0 },
    workArea: { position: { x: 0, y: 0 }, size: { width: 1280, height: 800 } }, scaleFactor: 1 };
  // What the granted queries answer for this window under the test's 1280x800 screen.
  const expected = {
    'app|name': 'Quivet', 'app|identifier': 'com.zelto.quivet', 'app|version': '0.2.0', 'app|bundle_type': null,
    'app|supports_multiple_windows': true, 'app|register_listener': null, 'app|remove_listener': null,
    'window|title': 'Quivet', 'window|inner_size': { width: 1200, height: 800 }, 'window|scale_factor': 1,
    'window|is_decorated': false, 'window|is_resizable': true, 'window|is_maximizable': true,
    'window|is_minimizable': true, 'window|is_closable': true, 'window|is_visible': true, 'window|is_enabled': true,
    'window|is_fullscreen': false, 'window|is_minimized': false, 'window|is_maximized': false,
    'window|is_always_on_top': false, 'window|get_all_windows': ['main'], 'window|activity_name': null,
    'window|scene_identifier': null, 'window|available_monitors': [monitor], 'window|primary_monitor': monitor,
    'window|current_monitor': monitor, 'webview|get_all_webviews': [{ label: 'main', windowLabel: 'main' }],
    'webview|webview_size': { width: 1200, height: 800 }, 'webview|webview_position': { x: 0, y: 0 },
    'webview|internal_toggle_devtools': null,
    'path|join': '/a/c', 'path|normalize': '/a/c', 'path|basename': 'n', 'path|dirname': '/v',
    'path|extname': 'md', 'path|is_absolute': true, 'path|resolve': '/x/y', 'path|resolve_directory': t.home,
    'event|emit_to': null, 'event|emit': null,
  };
  const image = await t.resolves('plugin:image|new', { rgba: [255, 0, 0, 255, 0, 0, 255, 128], width: 2, height: 1 });
  const [menu] = await t.resolves('plugin:menu|new', { kind: 'Menu', options: { id: 'm' } });
  const [check, checkId] = await t.resolves('plugin:menu|new', { kind: 'Check', options: { text: 'Wrap', checked: true } });
  const [tray] = await t.resolves('plugin:tray|new', { options: { id: 'tray-1', tooltip: 'Quivet' } });
  const png = fs.readFileSync(new URL('../../web/static/quivet-app-icon.png', import.meta.url), { encoding: null });
  const args = {
    'event|emit': { event: 'e2e-nobody', payload: 1 }, 'event|emit_to': { target: 'main', event: 'e2e-nobody' },
    'event|listen': { event: 'e2e-nobody', handler: 7 }, 'event|unlisten': { event: 'e2e-nobody', eventId: 7 },
    'image|from_bytes': { bytes: [...png] }, 'image|from_path': { path: new URL('../../web/static/quivet-app-icon.png', import.meta.url).pathname },
    'image|rgba': { rid: image }, 'image|size': { rid: image },
    'image|new': { rgba: [0, 0, 0, 0], width: 1, height: 1 }, 'menu|new': { kind: 'MenuItem', options: { text: 'Open' } },
    'menu|append': { rid: menu, kind: 'Menu', items: [[check, 'Check']] },
    'menu|prepend': { rid: menu, kind: 'Menu', items: [{ text: 'First' }] },
    'menu|insert': { rid: menu, kind: 'Menu', items: [{ text: 'Second' }], position: 1 },
    'menu|get': { rid: menu, kind: 'Menu', id: checkId }, 'menu|items': { rid: menu, kind: 'Menu' },
    'menu|remove_at': { rid: menu, kind: 'Menu', position: 9 }, 'menu|remove': { rid: menu, kind: 'Menu', item: [999, 'MenuItem'] },
    'menu|popup': { rid: menu, kind: 'Menu' }, 'menu|set_as_app_menu': { rid: menu }, 'menu|set_as_window_menu': { rid: menu },
    'menu|set_as_help_menu_for_nsapp': { rid: menu }, 'menu|set_as_windows_menu_for_nsapp': { rid: menu },
    'menu|text': { rid: check, kind: 'Check' }, 'menu|set_text': { rid: check, kind: 'Check', text: 'Wrap lines' },
    'menu|is_enabled': { rid: check, kind: 'Check' }, 'menu|set_enabled': { rid: check, kind: 'Check', enabled: false },
    'menu|is_checked': { rid: check, kind: 'Check' }, 'menu|set_checked': { rid: check, kind: 'Check', checked: false },
    'menu|set_accelerator': { rid: check, kind: 'Check', accelerator: 'Ctrl+W' },
    'menu|set_icon': { rid: check, kind: 'Check', icon: image },
    'path|join': { paths: ['/a', 'b', '../c'] }, 'path|normalize': { path: '/a/./b/../c/' },
    'path|basename': { path: '/v/n.md', ext: '.md' }, 'path|dirname': { path: '/v/n.md' }, 'path|extname': { path: '/v/n.md' },
    'path|is_absolute': { path: '/v' }, 'path|resolve': { paths: ['/x', 'y'] }, 'path|resolve_directory': { directory: 'home' },
    'tray|get_by_id': { id: 'tray-1' }, 'tray|remove_by_id': { id: 'no-such-tray' },
    'tray|set_icon': { rid: tray, icon: image }, 'tray|set_icon_as_template': { rid: tray, asTemplate: true },
    'tray|set_icon_with_as_template': { rid: tray, icon: null, asTemplate: false }, 'tray|set_menu': { rid: tray, menu: [menu, 'Menu'] },
    'tray|set_show_menu_on_left_click': { rid: tray, onLeft: false }, 'tray|set_temp_dir_path': { rid: tray, path: null },
    'tray|set_title': { rid: tray, title: 'Q' }, 'tray|set_tooltip': { rid: tray, tooltip: 'Quivet' },
    'tray|set_visible': { rid: tray, visible: false },
    'window|monitor_from_point': { x: 10, y: 10 }, 'window|set_theme': { theme: 'light' },
  };
  for (const [plugin, commands] of Object.entries(GRANTED)) {
    for (const command of commands) {
      const key = `${plugin}|${command}`;
      if (TESTED_ELSEWHERE.has(key) || key === 'resources|close') continue;
      const reply = await t.invoke(`plugin:${key}`, args[key] ?? {});
      if (plugin === 'sentry') {
        assert.deepEqual(reply, { ok: false, error: `Command ${command} not found` }, key);
        continue;
      }
      assert.ok(reply.ok, `${key}: ${reply.error}`);
      if (!(key in expected)) continue;
      const value = key.endsWith('monitor') ? withoutName(reply.value) : key.endsWith('monitors') ? reply.value.map(withoutName) : reply.value;
      assert.deepEqual(value, expected[key], key);
    }
  }
  // What the resources hold after the calls above.
  assert.deepEqual(await t.resolves('plugin:image|size', { rid: image }), { width: 2, height: 1 });
  assert.deepEqual(await t.resolves('plugin:image|rgba', { rid: image }), [255, 0, 0, 255, 0, 0, 255, 128]);
  const icon = (await t.invoke('plugin:image|from_path', args['image|from_path'])).value;
  assert.deepEqual(await t.resolves('plugin:image|size', { rid: icon }), { width: 256, height: 256 });
  assert.equal((await t.resolves('plugin:image|rgba', { rid: icon })).length, 256 * 256 * 4);
  const items = await t.resolves('plugin:menu|items', { rid: menu, kind: 'Menu' });
  // Appended, then one inserted after it, then one put first.
  assert.deepEqual(items.map(([, , kind]) => kind), ['MenuItem', 'Check', 'MenuItem']);
  assert.deepEqual(items[1], [check, checkId, 'Check']);
  assert.equal(await t.resolves('plugin:menu|text', { rid: check, kind: 'Check' }), 'Wrap lines');
  assert.equal(await t.resolves('plugin:menu|is_checked', { rid: check, kind: 'Check' }), false);
  assert.equal(await t.resolves('plugin:tray|get_by_id', { id: 'tray-1' }), tray);
  assert.equal(await t.resolves('plugin:resources|close', { rid: image }), null);
  await t.rejects('plugin:image|size', { rid: image }, `resource id ${image} is invalid`);
  await t.rejects('plugin:path|extname', { path: '/v/readme' }, 'Could not get path extension');
  await t.rejects('plugin:image|new', { rgba: [1, 2, 3], width: 1, height: 1 }, 'invalid image: 3 bytes for 1x1 RGBA pixels');
});

test('a message box asks over the window and answers which button closed it', async (t) => {
  await interfaceShown(t);
  for (const [key, answer] of [['Return', true], ['Escape', false]]) {
    const reply = t.invoke('plugin:dialog|message', { message: 'Proceed?', title: 'Quivet', cancelButtonLabel: 'Cancel' });
    // The box is the program's second visible window of that name.
    await eventually(() => {
      try {
        return xdotool('search', '--onlyvisible', '--pid', t.pid(), '--name', '^Quivet$').split('\n').length >= 2;
      } catch {
        return false;
      }
    }, 'the message box never showed', 5000);
    xdotool('key', key);
    assert.deepEqual(await reply, { ok: true, value: answer });
  }
});

test('events reach the page listeners of their name, and unlisten stops them', async (t) => {
  const received = await t.browser.executeAsync((done) => {
    const seen = [];
    const bridge = window.__QUIVET__;
    Promise.all([
      bridge.listen('e2e-ping', (event) => seen.push(['ping', event.payload])),
      bridge.listen('e2e-other', (event) => seen.push(['other', event.payload])),
    ]).then(async ([unlistenPing]) => {
      await bridge.invoke('plugin:event|emit', { event: 'e2e-ping', payload: { n: 1, text: 'é\u2028\u{1F600}' } });
      unlistenPing();
      await bridge.invoke('plugin:event|emit', { event: 'e2e-ping', payload: { n: 2 } });
      await bridge.invoke('plugin:event|emit', { event: 'e2e-other', payload: null });
      // Events come in the order sent: once the last has arrived, nothing else is on its way.
      const finished = () => (seen.some(([name]) => name === 'other') ? done(seen) : setTimeout(finished, 20));
      finished();
    });
  });
  assert.deepEqual(received, [['ping', { n: 1, text: 'é\u2028\u{1F600}' }], ['other', null]]);
});

test('the window opens at 1200x800, keeps its minimum size and reports resizes', async (t) => {
  assert.deepEqual(await t.browser.getWindowSize(), { width: 1200, height: 800 });
  await t.browser.execute(() => {
    window.__resized = [];
    window.__QUIVET__.listen('window:resized', (event) => window.__resized.push(event.payload));
  });
  await t.browser.setWindowSize(900, 600);
  // A window manager may pass through sizes on the way: the last one reported counts.
  await t.browser
    .waitUntil(() => t.browser.execute(() => window.__resized.at(-1)?.width === 900 && window.__resized.at(-1)?.height === 600), { timeout: 5000 })
    .catch(() => {});
  assert.deepEqual(await t.browser.execute(() => window.__resized.at(-1)), { width: 900, height: 600 });
  await t.browser.setWindowSize(500, 300);
  const small = await t.browser.getWindowSize();
  assert.ok(small.width >= 720 && small.height >= 480, `shrank to ${JSON.stringify(small)}`);
});

test('messages that did not come through the injected bridge are not answered', async (t) => {
  await t.browser.execute(() => {
    window.webkit.messageHandlers.quivet.postMessage(JSON.stringify({ id: 1, cmd: 'plugin:window|close', args: {} }));
  });
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await t.resolves('platform_os'), 'linux');
});

test('navigation away from the application origin is refused', async (t) => {
  await t.browser.execute(() => {
    window.location.href = 'https://example.com/';
  });
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.match(await t.browser.getUrl(), /^quivet:\/\/localhost\//);
  assert.equal(await t.resolves('platform_os'), 'linux');
});

// A stand-in for the user's browser: the desktop's default handler of web addresses,
// which writes each address it is given to a file.
function installFakeBrowser(t) {
  const opened = path.join(t.dir, 'opened-urls');
  const script = path.join(t.dir, 'fake-browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\necho "$1" >> '${opened}'\n`, { mode: 0o755 });
  const applications = path.join(t.dir, 'data', 'applications');
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(path.join(applications, 'quivet-e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E browser\nExec=${script} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n');
  fs.writeFileSync(path.join(t.dir, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=quivet-e2e-browser.desktop\n' +
    'x-scheme-handler/https=quivet-e2e-browser.desktop\n');
  return opened;
}

test('a clicked web link opens in the system browser and the window stays on its page', async (t) => {
  const opened = installFakeBrowser(t);
  await t.browser.execute(() => {
    const link = document.createElement('a');
    link.id = 'e2e-link';
    link.href = 'https://example.com/page?q=1';
    link.textContent = 'external link';
    document.body.prepend(link);
  });
  await t.browser.$('#e2e-link').click();
  const asked = () => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').endsWith('\n');
  await t.browser.waitUntil(asked, { timeout: 5000, timeoutMsg: 'no browser was asked' });
  assert.equal(fs.readFileSync(opened, 'utf8').trim(), 'https://example.com/page?q=1');
  assert.match(await t.browser.getUrl(), /^quivet:\/\/localhost\//);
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

test('closing the window ends the program with code 0 and removes its cli.json', async (t) => {
  const discovery = path.join(t.configDir, 'cli.json');
  await t.resolves('mcp_start');
  assert.equal(fs.existsSync(discovery), true);
  await t.send('plugin:window|close');
  assert.equal(await t.waitForExit(), 0);
  assert.equal(fs.existsSync(discovery), false);
});

test('a cli.json that another running instance wrote is kept at exit', async (t) => {
  const discovery = path.join(t.configDir, 'cli.json');
  await t.resolves('mcp_start');
  const foreign = '{"port":22379,"token":"another-instance","version":"0.2.0","appIdentifier":"com.zelto.quivet"}';
  fs.writeFileSync(discovery, foreign);
  await t.send('plugin:window|close');
  assert.equal(await t.waitForExit(), 0);
  assert.equal(fs.readFileSync(discovery, 'utf8'), foreign);
});

test('a listened close request keeps the window until the page destroys it', async (t) => {
  // The real interface answers close requests itself (its own tests cover that road).
  if (!(await t.browser.execute(() => document.getElementById('inline') !== null)))
    skip('the embedded interface listens to close requests itself');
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

test('after a reload, close requests no longer wait for the old page', async (t) => {
  await t.browser.execute(() => window.__QUIVET__.listen('window:close-requested', () => {}));
  await t.browser.refresh();
  await t.browser.waitUntil(() => t.browser.execute(() => document.readyState === 'complete' && !!window.__QUIVET__));
  if (!(await t.browser.execute(() => document.getElementById('inline') !== null)))
    skip('the embedded interface listens to close requests itself');
  await t.send('plugin:window|close');
  assert.equal(await t.waitForExit(), 0);
});

// The relaunched program is found by the folders it inherited.
function programsUsing(t) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      const exe = fs.readlinkSync(`/proc/${entry}/exe`);
      if (exe === t.binary && environ.includes(`HOME=${t.home}`)) found.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

test('a restart ends the program with code 0 and starts it again', async (t) => {
  const [first] = programsUsing(t);
  await t.send('plugin:process|restart');
  assert.equal(await t.waitForExit(), 0);
  let again = [];
  await eventually(() => (again = programsUsing(t).filter((pid) => pid !== first)).length > 0, 'the program never started again', 5000)
    .catch(() => {});
  for (const pid of again) process.kill(pid, 'SIGKILL');
  assert.equal(again.length, 1);
});

test('without QUIVET_AUTOMATION the program refuses to be driven', async (t) => {
  let session = null;
  try {
    session = await t.launch({ automation: false, timeout: 6000 });
  } catch {
    // refused: the driver never got its browsing context
  }
  assert.equal(session, null);
  // The program itself started as usual, with its own window.
  assert.ok(t.pid() > 0 && fs.existsSync(`/proc/${t.pid()}`));
}, { launch: false });

test('a call the native side cannot read is refused instead of left waiting', async (t) => {
  // Built inside the page: half an emoji (a lone surrogate), nesting deeper than the
  // reader allows, and a command name that is no text. Each must settle, as a refusal.
  const replies = await t.browser.executeAsync((done) => {
    const settle = (promise) =>
      Promise.race([
        promise.then((value) => ({ ok: true, value }), (reason) => ({ ok: false, reason: String(reason) })),
        new Promise((resolve) => setTimeout(() => resolve({ ok: false, reason: 'never settled' }), 5000)),
      ]);
    let deep = [];
    for (let i = 0; i < 300; i++) deep = [deep];
    const bridge = window.__QUIVET__;
    Promise.all([
      settle(bridge.invoke('file_write', { vaultId: 'v', relativePath: 'a.md', content: 'half \ud83d' })),
      settle(bridge.invoke('file_write', { vaultId: 'v', relativePath: 'a.md', content: '\ude00 trailing half' })),
      settle(bridge.invoke('file_write', { vaultId: 'v', relativePath: 'a.md', content: deep })),
      settle(bridge.invoke(42, {})),
    ]).then(done);
  });
  const reasons = replies.map((reply) => (reply.ok ? `resolved ${JSON.stringify(reply.value)}` : reply.reason));
  assert.match(reasons[0], /^unexpected end of hex escape at line 1 column \d+$/);
  assert.match(reasons[1], /^lone leading surrogate in hex escape at line 1 column \d+$/);
  assert.match(reasons[2], /^recursion limit exceeded at line 1 column \d+$/);
  assert.match(reasons[3], /^invalid type: integer `42`, expected a string at line 1 column \d+$/);
  // The bridge goes on answering, and a whole emoji still reaches the command.
  await t.rejects('file_write', { vaultId: 'v', relativePath: 'a.md', content: 'whole \ud83d\ude00' },
    'Vault not found: v');
});

// The interface has rendered its top strip (and so applied its style sheets).
async function interfaceShown(t) {
  await t.browser.waitUntil(() => t.browser.execute(() => document.querySelector('[data-quivet-drag-region]') !== null),
    { timeout: 10000, timeoutMsg: 'the interface never showed its top strip' });
}

test('the interface is shown in its own Geist fonts', async (t) => {
  await interfaceShown(t);
  const facts = await t.browser.executeAsync((done) => {
    document.fonts.ready.then(async () => {
      await document.fonts.load('14px "Geist"');
      await document.fonts.load('13px "Geist Mono Variable"');
      const loaded = [];
      document.fonts.forEach((face) => face.status === 'loaded' && loaded.push(face.family.replace(/"/g, '')));
      const rule = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
        .find((one) => one instanceof CSSFontFaceRule && one.style.getPropertyValue('font-family').includes('Geist'));
      const url = rule ? /url\("?([^")]+)"?\)/.exec(rule.style.getPropertyValue('src'))[1] : null;
      const response = url ? await fetch(new URL(url, rule.parentStyleSheet.href)) : null;
      done({
        loaded,
        bodyFont: getComputedStyle(document.body).fontFamily,
        fontType: response ? response.headers.get('content-type') : null,
        fontOrigin: response ? new URL(response.url).origin : null,
      });
    });
  });
  for (const family of ['Geist Variable', 'Geist', 'Geist Mono Variable'])
    assert.ok(facts.loaded.includes(family), `${family} is not among the loaded faces: ${facts.loaded.join(', ')}`);
  assert.match(facts.bodyFont, /^"?Geist Variable"?,/);
  assert.equal(facts.fontType, 'application/font-woff');
  assert.equal(facts.fontOrigin, 'quivet://localhost');
});

// Real pointer input through the X server: a press in the drag region reaches the
// window the way a person's does, which WebDriver's in-page clicks cannot show.
function xdotool(...args) {
  return execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
}

function programWindow(t) {
  const [id] = xdotool('search', '--onlyvisible', '--pid', t.pid(), '--name', '^Quivet$').split('\n');
  assert.ok(id, 'no visible window of the program');
  const geometry = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n')
    .map((line) => line.split('=')).map(([key, value]) => [key, Number(value)]));
  return { id, x: geometry.X, y: geometry.Y };
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A point of the top strip itself, not of anything inside it, in page coordinates.
async function emptyStripPoint(t) {
  await interfaceShown(t);
  const point = await t.browser.execute(() => {
    const strip = document.querySelector('[data-quivet-drag-region]');
    const box = strip.getBoundingClientRect();
    const y = Math.round(box.top + box.height / 2);
    for (let x = Math.round(box.left + box.width / 2); x < box.right; x += 10)
      if (document.elementFromPoint(x, y) === strip) return { x, y };
    return null;
  });
  assert.ok(point, 'the top strip has no free spot');
  return point;
}

test('a real press on the sidebar toggle in the top strip toggles the sidebar', async (t) => {
  const toggle = await t.browser.$('header [aria-pressed]');
  await toggle.waitForExist({ timeout: 10000 });
  const before = await toggle.getAttribute('aria-pressed');
  const box = await t.browser.execute(() => {
    const r = document.querySelector('header [aria-pressed]').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  });
  const window = programWindow(t);
  xdotool('mousemove', window.x + box.x, window.y + box.y, 'mousedown', 1, 'sleep', 0.1, 'mouseup', 1);
  await t.browser.waitUntil(async () => (await toggle.getAttribute('aria-pressed')) !== before,
    { timeout: 5000, timeoutMsg: 'the press never reached the button' });
  // The press started no window move.
  assert.deepEqual(programWindow(t), window);
  xdotool('mousemove', window.x + box.x, window.y + box.y, 'click', 1);
  await t.browser.waitUntil(async () => (await toggle.getAttribute('aria-pressed')) === before,
    { timeout: 5000, timeoutMsg: 'the second press never reached the button' });
});

test('a press on the top strip moves the window once, and a tap leaves it in place', async (t) => {
  const point = await emptyStripPoint(t);
  const start = programWindow(t);
  // A tap: the window must not follow the pointer afterwards.
  xdotool('mousemove', start.x + point.x, start.y + point.y, 'mousedown', 1, 'mouseup', 1);
  await pause(500);
  xdotool('mousemove', start.x + point.x + 80, start.y + point.y + 60);
  await pause(500);
  assert.deepEqual(programWindow(t), start, 'the window moved after a tap');

  // A drag: the injected region and the page both ask for a move; the window follows
  // the pointer exactly once, and stops at the release.
  // The move starts once the page's request has come back, which may take a while on a
  // busy machine: nudge the pointer until the window follows, then go to the end point.
  xdotool('mousemove', start.x + point.x, start.y + point.y, 'mousedown', 1);
  for (let step = 1; step <= 100 && programWindow(t).x === start.x; step++) {
    xdotool('mousemove', start.x + point.x + (step % 10) + 1, start.y + point.y);
    await pause(100);
  }
  for (const step of [20, 40, 60, 80]) {
    xdotool('mousemove', start.x + point.x + step, start.y + point.y + step / 2);
    await pause(100);
  }
  xdotool('mouseup', 1);
  const offset = () => {
    const now = programWindow(t);
    return { x: now.x - start.x, y: now.y - start.y };
  };
  // The window manager takes the last moves in its own time.
  await eventually(() => offset().x === 80 && offset().y === 40, 'the window did not end where the pointer did', 3000).catch(() => {});
  const moved = programWindow(t);
  assert.deepEqual({ x: moved.x - start.x, y: moved.y - start.y }, { x: 80, y: 40 });
  xdotool('mousemove', start.x + point.x + 200, start.y + point.y + 150);
  await pause(500);
  assert.deepEqual(programWindow(t), moved, 'the window followed the pointer after the release');
});

// Presses on the document actions that land on none of their buttons: the find field's
// magnifier and its left padding, and each gap between two controls. The window stays where
// it is even when the pointer moves with the button held, and a click on the field focuses it.
test('the document actions in the top strip never move the window, and a press on the find field focuses it', async (t) => {
  await openNoteFromRecentFiles(t, '# Note\n\nSome text.\n');
  await t.browser.$('header .actions .find').waitForDisplayed({ timeout: 10000 });
  const points = await t.browser.execute(() => {
    const center = (r) => ({ x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
    const field = document.querySelector('header .actions .find');
    const fieldBox = field.getBoundingClientRect();
    const out = [
      { name: 'magnifier', field: true, ...center(field.querySelector('svg').getBoundingClientRect()) },
      { name: 'field padding', field: true, x: Math.round(fieldBox.left + 3), y: center(fieldBox).y },
    ];
    const actions = document.querySelector('header .actions');
    const items = [...actions.children].filter((child) => child.getBoundingClientRect().width > 0);
    for (let i = 0; i + 1 < items.length; i++) {
      const left = items[i].getBoundingClientRect();
      const right = items[i + 1].getBoundingClientRect();
      out.push({ name: `gap ${i + 1}`, field: false, x: Math.round((left.right + right.left) / 2), y: center(left).y });
    }
    // What is really under each point, so a layout change cannot turn this into presses on buttons.
    return out.map((point) => {
      const hit = document.elementFromPoint(point.x, point.y);
      return { ...point, onActions: actions.contains(hit), onControl: Boolean(hit?.closest('button, input')) };
    });
  });
  assert.ok(points.filter((point) => !point.field).length >= 4, 'the gaps between the actions were not found');
  for (const point of points) {
    assert.ok(point.onActions && !point.onControl, `${point.name} is not a free spot of the actions`);
    await t.browser.execute(() => document.activeElement?.blur());
    const start = programWindow(t);
    xdotool('mousemove', start.x + point.x, start.y + point.y, 'mousedown', 1);
    for (const step of [10, 25, 40]) {
      await pause(150);
      xdotool('mousemove', start.x + point.x + step, start.y + point.y + step);
    }
    xdotool('mouseup', 1);
    await pause(300);
    assert.deepEqual(programWindow(t), start, `a press on the ${point.name} moved the window`);
    if (!point.field) continue;
    // A click there (press and release in place) puts the caret in the field.
    xdotool('mousemove', start.x + point.x, start.y + point.y, 'click', 1);
    await t.browser.waitUntil(() => t.browser.execute(() => document.activeElement?.matches('.find input') ?? false),
      { timeout: 5000, timeoutMsg: `a press on the ${point.name} did not focus the find field` });
  }
});

test('the window carries the program\'s icon', async (t) => {
  const { id } = programWindow(t);
  const icon = execFileSync('xprop', ['-id', id, '-notype', '32c', '_NET_WM_ICON'], { encoding: 'utf8' });
  const [width, height] = icon.split('=')[1].split(',').slice(0, 2).map(Number);
  assert.deepEqual([width, height], [32, 32]);
});

// Large calls and answers cross through the program's extension of the web process when it
// is beside the program, and through the scheme and the web view's own channel when not: the
// same checks hold both ways.
async function largeCallsKeepTheirPlace(t) {
  const folder = path.join(t.home, 'Large');
  fs.mkdirSync(folder, { recursive: true });
  const vault = await t.resolves('vault_add', { name: 'Large', path: folder, mode: 'edit', color: '#A78BFA' });
  const seen = await t.browser.executeAsync((vaultId, done) => {
    const bridge = window.__QUIVET__;
    const text = 'a "quoted" back\\slash, tab\t, caf\u00e9 \u201cnaive\u201d \u65e5\u672c \u{1F600}\n'.repeat(3000);
    const order = [];
    const outcome = {};
    bridge.listen('e2e-after', () => order.push('event')).then(() => {
      // None awaited in turn: the small read made after the large write must see its text.
      const write = bridge.invoke('file_write', { vaultId, relativePath: 'big.md', content: text });
      const read = bridge.invoke('file_read', { vaultId, relativePath: 'big.md' });
      const emitted = bridge.invoke('plugin:event|emit', { event: 'e2e-after', payload: null });
      write.then(() => order.push('write'));
      read.then((value) => {
        order.push('read');
        outcome.readBack = value === text;
      });
      const broken = bridge.invoke('file_write', { vaultId, relativePath: 'big.md', content: text + '\ud83d' })
        .catch((reason) => { outcome.broken = String(reason); });
      const unknown = 'v'.repeat(70000);
      const absent = bridge.invoke('file_write', { vaultId: unknown, relativePath: 'a.md', content: text })
        .catch((reason) => { outcome.absent = String(reason) === 'Vault not found: ' + unknown && reason.kind === 'vaultNotFound'; });
      Promise.all([write, read, emitted, broken, absent]).then(() => setTimeout(() => done({ order, outcome }), 200));
    });
  }, vault.id);
  assert.deepEqual(seen.order, ['write', 'read', 'event']);
  assert.equal(seen.outcome.readBack, true);
  assert.match(seen.outcome.broken, /^unexpected end of hex escape at line 1 column \d+$/);
  assert.equal(seen.outcome.absent, true);
  assert.ok(fs.readFileSync(path.join(folder, 'big.md'), 'utf8').includes('caf\u00e9 \u201cnaive\u201d'));
}

async function largeAnswersReadBackExactly(t) {
  const folder = path.join(t.home, 'Answers');
  fs.mkdirSync(folder, { recursive: true });
  // Mostly Latin travels \u-escaped as ASCII, mostly Japanese as it is; both past the large size.
  const texts = {
    'latin.md': 'plain "text", a back\\slash\tand caf\u00e9 \u{1F600}\n'.repeat(3000),
    'japanese.md': '\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3002\u{1F600}\n'.repeat(12000),
  };
  for (const [name, text] of Object.entries(texts)) fs.writeFileSync(path.join(folder, name), text);
  const vault = await t.resolves('vault_add', { name: 'Answers', path: folder, mode: 'edit', color: '#A78BFA' });
  for (const [name, text] of Object.entries(texts)) {
    assert.ok(Buffer.byteLength(JSON.stringify(text)) > 64 * 1024);
    assert.equal(await t.resolves('file_read', { vaultId: vault.id, relativePath: name }), text, name);
  }
}

/** The memory map of the program's web process. */
function webProcessMaps(t) {
  const program = t.pid();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent !== program || !stat.includes('(WebKitWebProces')) continue;
      return fs.readFileSync(`/proc/${entry}/maps`, 'utf8');
    } catch {
      // gone meanwhile
    }
  }
  throw new Error('no web process of the program found');
}

/** Whether the program's extension is loaded into its web process. */
function pageExtensionLoaded(t) {
  return webProcessMaps(t).includes('quivet-page-bridge.so');
}

test('a large call keeps its place among the calls around it, and is refused as a small one', async (t) => {
  assert.equal(pageExtensionLoaded(t), true);
  // Taken away before the page's own scripts ran, and never defined in a frame.
  const seen = await t.browser.executeAsync((done) => {
    const frame = document.createElement('iframe');
    frame.srcdoc = '<p>frame</p>';
    frame.onload = () => {
      done([
        '__QUIVET_PAGE_BRIDGE__' in window,
        '__QUIVET_PAGE_BRIDGE__' in frame.contentWindow,
      ]);
      frame.remove();
    };
    document.body.append(frame);
  });
  assert.deepEqual(seen, [false, false]);
  await largeCallsKeepTheirPlace(t);
});

test('a large answer reads back exactly, in Latin letters or mostly beyond them', async (t) => {
  await largeAnswersReadBackExactly(t);
});

test('large texts one after another, longer and shorter, two answers at once, cross whole', async (t) => {
  const folder = path.join(t.home, 'Again');
  fs.mkdirSync(folder, { recursive: true });
  const vault = await t.resolves('vault_add', { name: 'Again', path: folder, mode: 'edit', color: '#A78BFA' });
  const seen = await t.browser.executeAsync((vaultId, done) => {
    const q = window.__QUIVET__;
    const line = '\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3002\u{1F600} "q" \\ \t caf\u00e9\n';
    const relativePath = 'again.md';
    const other = 'other:' + 'plain text, none of it beyond ASCII\n'.repeat(5000);
    (async () => {
      await q.invoke('file_write', { vaultId, relativePath: 'other.md', content: other });
      const rounds = [];
      // The first call and answer make the shared buffers; a longer text outgrows them, a
      // shorter one leaves the rest of the last text behind it unread.
      for (const [round, times] of [4000, 3000, 30000, 3000, 4000].entries()) {
        const text = `${round}:` + line.repeat(times);
        await q.invoke('file_write', { vaultId, relativePath, content: text });
        // The second answer finds the first one's buffer still in use.
        const both = await Promise.all([q.invoke('file_read', { vaultId, relativePath }),
          q.invoke('file_read', { vaultId, relativePath: 'other.md' })]);
        rounds.push([both[0] === text, both[1] === other]);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const broken = await q.invoke('file_write', { vaultId, relativePath, content: line.repeat(4000) + '\ud83d' })
        .then(() => 'saved', (reason) => String(reason));
      done({ rounds, broken });
    })().catch((error) => done({ error: String(error) }));
  }, vault.id);
  assert.equal(seen.error, undefined);
  assert.deepEqual(seen.rounds, Array(5).fill([true, true]));
  assert.match(seen.broken, /^unexpected end of hex escape at line 1 column \d+$/);
  assert.ok(fs.readFileSync(path.join(folder, 'again.md'), 'utf8').startsWith('4:'));
  // The extension keeps the calls' buffer the program gave it.
  assert.match(webProcessMaps(t), /memfd:quivet-shared/);
});

test('without the extension beside the program, large calls and answers cross as before', async (t) => {
  // The program alone in a folder of its own: no web-extensions/ beside it.
  const alone = path.join(t.dir, 'alone');
  fs.mkdirSync(alone);
  fs.copyFileSync(t.binary, path.join(alone, 'quivet'));
  fs.chmodSync(path.join(alone, 'quivet'), 0o755);
  t.binary = path.join(alone, 'quivet');
  await t.launch();
  assert.equal(pageExtensionLoaded(t), false);
  await largeCallsKeepTheirPlace(t);
  await largeAnswersReadBackExactly(t);
}, { launch: false });

test('a call request on the scheme without the page\'s key is refused and not run', async (t) => {
  const statuses = await t.browser.executeAsync((done) => {
    const call = JSON.stringify({ cmd: 'plugin:window|close', args: {} });
    const attempts = [
      fetch('/__quivet_bridge/call', { method: 'POST', headers: { 'X-Quivet-Call': '900' }, body: call }),
      fetch('/__quivet_bridge/call', { method: 'POST', headers: { 'X-Quivet-Call': '901', 'X-Quivet-Key': 'guess' }, body: call }),
      fetch('/__quivet_bridge/other', { headers: { 'X-Quivet-Key': 'guess' } }),
    ];
    Promise.all(attempts.map((attempt) => attempt.then((response) => response.status, (error) => String(error)))).then(done);
  });
  assert.deepEqual(statuses, [403, 403, 403]);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(await t.resolves('platform_os'), 'linux');
});

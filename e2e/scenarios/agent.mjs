// Agent access through the real program: discovery file, guards, and quivet-cli.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { assert, test } from '../lib/harness.mjs';
import { eventually, waitForJsonFile } from '../lib/files.mjs';
import { deadline, sleep } from '../lib/deadline.mjs';

function cli(t, args, input) {
  const program = path.join(path.dirname(t.binary), 'quivet-cli');
  const env = { ...process.env, HOME: t.home, XDG_CONFIG_HOME: path.dirname(t.configDir) };
  const run = spawnSync(program, args, { env, input: input ?? '', encoding: 'utf8', timeout: deadline(15000) });
  return { code: run.status, stdout: run.stdout, stderr: run.stderr };
}

function get(port, route, headers) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, path: route, headers }, (response) => {
      let body = '';
      response.on('data', (chunk) => (body += chunk));
      response.on('end', () => resolve({ status: response.statusCode, body }));
    });
    request.on('error', reject);
    request.end();
  });
}

test('with agent access on, the program serves its interface and quivet-cli reaches it', async (t) => {
  await t.changeSettings((settings) => {
    settings.mcp.enabled = true;
    settings.mcp.allowWrite = true;
  });
  const folder = path.join(t.dir, 'notes');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'hello.md'), '# Hello\n\nworld\n');
  const vault = await t.resolves('vault_add', { name: 'Notes', path: folder, mode: 'edit', color: '#336699' });
  t.send('confirm_quit');
  assert.equal(await t.waitForExit(), 0);

  // Started again with agent access on in settings.json, it starts the server by itself.
  await t.launch();
  const discovery = await waitForJsonFile(path.join(t.configDir, 'cli.json'));
  const bearer = { Authorization: `Bearer ${discovery.token}` };
  const ping = await get(discovery.port, '/v1/ping', bearer);
  assert.equal(ping.status, 200);
  assert.equal(ping.body, '"pong"');
  assert.equal((await get(discovery.port, '/v1/ping', { ...bearer, Host: 'evil.example' })).status, 403);
  assert.equal((await get(discovery.port, '/v1/ping', { Authorization: 'Bearer wrong' })).status, 401);

  assert.deepEqual(cli(t, ['ping']), { code: 0, stdout: '"pong"\n', stderr: '' });
  const read = cli(t, ['read', vault.id, 'hello.md']);
  assert.equal(read.code, 0, read.stderr);
  assert.equal(JSON.parse(read.stdout).content, '# Hello\n\nworld\n');
  const notes = cli(t, ['notes', vault.id]);
  assert.equal(notes.code, 0, notes.stderr);
  assert.match(notes.stdout, /hello\.md/);
  const search = cli(t, ['search', 'world', '--vault', vault.id]);
  assert.equal(search.code, 0, search.stderr);
  assert.match(search.stdout, /hello\.md/);

  const created = cli(t, ['create', vault.id, 'new.md'], 'from an agent\n');
  assert.equal(created.code, 0, created.stderr);
  assert.equal(fs.readFileSync(path.join(folder, 'new.md'), 'utf8'), 'from an agent\n');

  // A note with unsaved edits in the editor is not overwritten behind the user's back. The page
  // pushes its own live state while it settles after start-up, which may replace the one stored
  // here; store it again until the page has gone quiet.
  const snapshot = {
    activeVaultId: vault.id,
    activeNote: { vaultId: vault.id, relativePath: 'hello.md', content: '# Hello\n\nunsaved\n', isDirty: true },
    openTabs: [{ vaultId: vault.id, relativePath: 'hello.md', isDirty: true }],
    selection: null,
  };
  let dirtyRead;
  await eventually(async () => {
    await t.resolves('mcp_sync_state', { snapshot });
    await sleep(500);
    dirtyRead = cli(t, ['read', vault.id, 'hello.md']);
    return JSON.parse(dirtyRead.stdout).content === snapshot.activeNote.content;
  }, 'read never served the stored unsaved text');
  const update = cli(t, ['update', vault.id, 'hello.md'], 'replaced\n');
  assert.equal(update.code, 1);
  assert.match(update.stderr, /^quivet: 409 — /);
  assert.equal(fs.readFileSync(path.join(folder, 'hello.md'), 'utf8'), '# Hello\n\nworld\n');

  t.send('confirm_quit');
  assert.equal(await t.waitForExit(), 0);
  assert.equal(fs.existsSync(path.join(t.configDir, 'cli.json')), false);
  const closed = cli(t, ['ping']);
  assert.equal(closed.code, 3);
  assert.match(closed.stderr, /^quivet: /);
});

test('client words work without a display', async (t) => {
  const run = spawnSync(t.binary, ['--version'], { env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '' }, encoding: 'utf8' });
  assert.equal(run.status, 0);
  assert.equal(run.stdout, 'quivet 0.2.0\n');
}, { launch: false });

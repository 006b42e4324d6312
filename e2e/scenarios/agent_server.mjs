// The agent server of the real program as the system sees it: signals that end the
// program take the discovery file with them, and the file names the process that owns
// the listener.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assert, test } from '../lib/harness.mjs';
import { waitForJsonFile } from '../lib/files.mjs';
import { deadline } from '../lib/deadline.mjs';

async function startWithAgentAccess(t) {
  await t.changeSettings((settings) => {
    settings.mcp.enabled = true;
  });
  t.send('confirm_quit');
  assert.equal(await t.waitForExit(), 0);
  await t.launch();
  return waitForJsonFile(path.join(t.configDir, 'cli.json'));
}

function cliPing(t) {
  const program = path.join(path.dirname(t.binary), 'quivet-cli');
  const env = { ...process.env, HOME: t.home, XDG_CONFIG_HOME: path.dirname(t.configDir) };
  return spawnSync(program, ['ping'], { env, encoding: 'utf8', timeout: deadline(15000) });
}

for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
  test(`${signal} closes the program as its window does and removes cli.json`, async (t) => {
    const discovery = await startWithAgentAccess(t);
    assert.deepEqual(Object.keys(discovery).sort(), ['appIdentifier', 'port', 'token', 'version']);
    assert.equal(cliPing(t).status, 0);
    process.kill(t.pid(), signal);
    assert.equal(await t.waitForExit(), 0);
    assert.equal(fs.existsSync(path.join(t.configDir, 'cli.json')), false);
    assert.equal(cliPing(t).status, 3);
  });
}

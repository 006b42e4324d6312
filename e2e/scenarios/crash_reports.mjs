// A native crash of the real program: kill -SEGV leaves a report on disk, and the next start
// sends it to the crash-report server (here a loopback HTTPS server of the test's own, which a
// program started for automation may be pointed at) with nothing personal in it, then removes it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { eventually } from '../lib/files.mjs';
import { assert, test } from '../lib/harness.mjs';

async function reportServer(dir) {
  const key = path.join(dir, 'server-key.pem');
  const cert = path.join(dir, 'server-cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const received = [];
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      received.push({ url: request.url, body });
      response.end('{}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { received, cert, port: server.address().port, close: () => server.close() };
}

test('a native crash is reported at the next start, scrubbed, and its report removed', async (t) => {
  const server = await reportServer(t.dir);
  try {
    fs.writeFileSync(path.join(t.dir, 'launch.env'),
      `export QUIVET_TEST_CRASH_REPORT_ENDPOINT='https://0123456789abcdef0123456789abcdef@127.0.0.1:${server.port}/42'\n` +
      `export QUIVET_TEST_CRASH_REPORT_CA='${server.cert}'\n`);
    await t.launch();
    const report = path.join(t.configDir, 'crash-reports', 'native-crash.txt');
    assert.equal(fs.existsSync(report), false);
    process.kill(t.pid(), 'SIGSEGV');
    await t.waitForExit(15000).catch(() => {});
    await t.browser?.deleteSession().catch(() => {});
    const text = fs.readFileSync(report, 'utf8');
    assert.match(text, /^signal: SIGSEGV\nversion: \d+\.\d+\.\d+\nbacktrace:\n./);

    await t.launch();
    await eventually(() => server.received.length > 0, 'the report was not sent', 10000).catch(() => {});
    assert.equal(server.received.length, 1, 'the report was not sent');
    const { url, body } = server.received[0];
    assert.equal(url, '/api/42/envelope/');
    assert.match(body, /"type":"SIGSEGV"/);
    assert.match(body, /"level":"fatal"/);
    assert.match(body, /"release":"quivet@\d/);
    for (const personal of [t.home, 'server_name', 'ip_address', '{{auto}}', hostname()])
      assert.equal(body.includes(personal), false, `the report holds ${personal}`);
    assert.equal(fs.existsSync(report), false, 'the report was not removed');
  } finally {
    server.close();
  }
}, { launch: false });

function hostname() {
  return fs.readFileSync('/etc/hostname', 'utf8').trim() || 'no-hostname';
}

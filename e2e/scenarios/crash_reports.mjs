// A native crash of the real program: kill -SEGV leaves a report on disk, a start whose server
// cannot be reached keeps it, and the next start sends it to the crash-report server (here a
// loopback HTTPS server of the test's own, which a program started for automation may be
// pointed at) with nothing personal in it, then removes it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { eventually } from '../lib/files.mjs';
import { assert, test } from '../lib/harness.mjs';

/** The files in the crash-report folder: the report, or what a start kept of it. */
const reportFiles = (t) => {
  const folder = path.join(t.configDir, 'crash-reports');
  return fs.existsSync(folder) ? fs.readdirSync(folder) : [];
};

/** Points the next launch at a report server. */
function useEndpoint(t, port, cert) {
  fs.writeFileSync(path.join(t.dir, 'launch.env'),
    `export QUIVET_TEST_CRASH_REPORT_ENDPOINT='https://0123456789abcdef0123456789abcdef@127.0.0.1:${port}/42'\n` +
    `export QUIVET_TEST_CRASH_REPORT_CA='${cert}'\n`);
}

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

test('a native crash is kept through a start without its server, then reported, scrubbed, and removed', async (t) => {
  const server = await reportServer(t.dir);
  try {
    useEndpoint(t, server.port, server.cert);
    await t.launch();
    const report = path.join(t.configDir, 'crash-reports', 'native-crash.txt');
    assert.equal(fs.existsSync(report), false);
    process.kill(t.pid(), 'SIGSEGV');
    await t.waitForExit(15000).catch(() => {});
    await t.browser?.deleteSession().catch(() => {});
    const text = fs.readFileSync(report, 'utf8');
    assert.match(text, /^signal: SIGSEGV\nversion: \d+\.\d+\.\d+\nbacktrace:\n./);

    // A start whose server is down: the report is claimed for sending but stays on disk.
    const closed = net.createServer();
    await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
    const downPort = closed.address().port;
    await new Promise((resolve) => closed.close(resolve));
    useEndpoint(t, downPort, server.cert);
    await t.launch();
    await eventually(() => !fs.existsSync(report), 'the start never claimed the report', 20000);
    await t.endSession();
    await t.waitForExit(15000);
    assert.equal(reportFiles(t).length, 1, `the report did not survive a start without its server: ${reportFiles(t)}`);

    useEndpoint(t, server.port, server.cert);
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
    await eventually(() => reportFiles(t).length === 0, 'the report was not removed', 20000);
  } finally {
    server.close();
  }
}, { launch: false });

function hostname() {
  return fs.readFileSync('/etc/hostname', 'utf8').trim() || 'no-hostname';
}

// The end-to-end harness: each test gets the real quivet program, started by
// WebKitWebDriver through quivet-automation.sh with QUIVET_AUTOMATION=1 and its own
// temporary HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME.
import { spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import { remote } from 'webdriverio';
import { deadline, sleep } from './deadline.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const wrapper = path.join(here, '..', 'quivet-automation.sh');

const tests = [];

/**
 * Registers a test: `fn(t)` receives the test context described in e2e/README.md.
 * With {launch: false} the program is not started before `fn` runs.
 */
export function test(name, fn, options = {}) {
  tests.push({ name, fn, launch: options.launch !== false });
}

export { assert };

export function registeredTests() {
  return tests;
}

export class Skip extends Error {}

/** Ends the test as skipped (it counts neither as passed nor as failed). */
export function skip(reason) {
  throw new Skip(reason);
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Starts WebKitWebDriver on a free port and waits until it answers. */
export async function startDriver() {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'ignore', 'inherit'] });
  for (const end = Date.now() + deadline(5000); Date.now() < end; await sleep(50)) {
    try {
      const response = await fetch(`http://127.0.0.1:${port}/status`);
      if (response.ok) return { port, stop: () => child.kill() };
    } catch {
      // not listening yet
    }
  }
  child.kill();
  throw new Error('WebKitWebDriver did not start');
}

/**
 * Every wait of the session, the scenarios' own `waitUntil` and `waitFor…` included, gives up
 * at the deadline for the time it names (deadline.mjs), not at that time itself.
 */
function scaleWaits(browser) {
  const scaled = async function (waitUntil, condition, options = {}) {
    const timeout = typeof options.timeout === 'number' ? options.timeout : browser.options.waitforTimeout;
    return waitUntil(condition, { ...options, timeout: deadline(timeout) });
  };
  browser.overwriteCommand('waitUntil', scaled);
  browser.overwriteCommand('waitUntil', scaled, true);
}

/**
 * A find that meets an element the page is replacing at that moment (the warm-up's editor handed
 * to the note being opened, a list drawn again) fails in the driver with a stale reference, though
 * the selector still matches what the page shows next: the find is made again, a few times.
 */
function retryStaleFinds(browser) {
  for (const command of ['$', '$$']) {
    browser.overwriteCommand(command, async function (find, ...args) {
      for (let attempt = 1; ; attempt += 1) {
        try {
          return await find(...args);
        } catch (error) {
          if (attempt >= 5 || !/stale element/i.test(String(error?.message ?? error))) throw error;
          await sleep(50);
        }
      }
    });
  }
}

/** The per-test context: folders, the running program and small helpers. */
export class TestContext {
  constructor(driver, binary) {
    this.driver = driver;
    this.binary = binary;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quivet-e2e-'));
    this.home = path.join(this.dir, 'home');
    /** The program's configuration folder (config.json, settings.json, cli.json). */
    this.configDir = path.join(this.dir, 'config', 'com.zelto.quivet');
    for (const folder of ['home', 'config', 'data', 'cache']) fs.mkdirSync(path.join(this.dir, folder), { recursive: true });
    this.browser = null;
    this.launches = 0;
  }

  /**
   * Starts the program (a new session) on this test's folders and waits for the bridge.
   * {automation: false} starts it without QUIVET_AUTOMATION; {timeout} bounds the wait
   * for the session in milliseconds.
   */
  async launch(options = {}) {
    this.launches += 1;
    fs.rmSync(this.exitFile(), { force: true });
    const args = [this.dir, this.binary];
    if (options.automation === false) args.push('no-automation');
    const start = () =>
      remote({
        hostname: '127.0.0.1',
        port: this.driver.port,
        path: '/',
        logLevel: 'silent',
        connectionRetryCount: 0,
        connectionRetryTimeout: options.timeout ?? deadline(60000),
        capabilities: {
          'webkitgtk:browserOptions': { binary: wrapper, args },
          'wdio:enforceWebDriverClassic': true,
        },
      });
    try {
      this.browser = await start();
    } catch (error) {
      if (options.timeout !== undefined) throw error;
      // Another driver on the machine may hold the port this one chose for the program's
      // inspector, and the program is then never driven: a second start gets another port.
      this.killProgram();
      fs.rmSync(this.exitFile(), { force: true });
      this.browser = await start();
    }
    scaleWaits(this.browser);
    retryStaleFinds(this.browser);
    // A script that waits in the page (t.invoke) may take long on a loaded machine, too.
    await this.browser.setTimeout({ script: deadline(30000) });
    await this.browser.waitUntil(
      () => this.browser.execute(() => document.readyState === 'complete' && !!window.__QUIVET__),
      { timeout: 10000, timeoutMsg: 'the page never got its bridge' },
    );
    await this.interfaceStarted();
    // A reload, like the launch, returns once the page is loaded, which is before the interface
    // has started (the page draws a frame first): keys sent at once would reach no key map.
    const context = this;
    this.browser.overwriteCommand('refresh', async function (refresh) {
      await refresh();
      await context.interfaceStarted();
    });
    return this.browser;
  }

  /**
   * Waits until the interface has drawn its first screen (it marks `quivet:first-screen`). A page
   * that never marks it is left to the test's own waits.
   */
  async interfaceStarted() {
    await this.browser
      .waitUntil(() => this.browser.execute(() => performance.getEntriesByName('quivet:first-screen').length > 0), { timeout: 10000 })
      .catch(() => {});
  }

  /** The process id of the running program, or 0. */
  pid() {
    const file = path.join(this.dir, 'pid');
    return fs.existsSync(file) ? Number(fs.readFileSync(file, 'utf8')) : 0;
  }

  killProgram() {
    const pid = this.pid();
    if (pid <= 0) return;
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }

  exitFile() {
    return path.join(this.dir, 'exit-code');
  }

  /**
   * Calls a command through the page's bridge: {ok: true, value} or {ok: false, error}, the
   * failure's text, with `kind` beside it when the native side gave the failure one.
   */
  async invoke(cmd, args = {}) {
    return this.browser.executeAsync(
      (cmd, args, done) => {
        // A reply object with an `error` member would read as a WebDriver failure. A failure
        // with a kind is a String object, which would travel as an object of characters.
        window.__QUIVET__.invoke(cmd, args).then(
          (value) => done({ ok: true, value: value === undefined ? null : value }),
          (reason) => done({ ok: false, reason: reason instanceof String ? String(reason) : reason, kind: reason?.kind }),
        );
      },
      cmd,
      args,
    ).then((reply) => {
      if (reply.ok) return reply;
      return reply.kind ? { ok: false, error: reply.reason, kind: reply.kind } : { ok: false, error: reply.reason };
    });
  }

  /** Sends a command without waiting for its reply (for commands that end the page). */
  async send(cmd, args = {}) {
    try {
      await this.browser.execute(
        (cmd, args) => {
          window.__QUIVET__.invoke(cmd, args).catch(() => {});
        },
        cmd,
        args,
      );
    } catch {
      // the window may already be gone
    }
  }

  /** The command's reply; fails the test when the command is rejected. */
  async resolves(cmd, args = {}) {
    const reply = await this.invoke(cmd, args);
    assert.ok(reply.ok, `${cmd} was rejected with ${JSON.stringify(reply.error)}`);
    return reply.value;
  }

  /** Fails the test unless the command is rejected with exactly `text`. */
  async rejects(cmd, args, text) {
    const reply = await this.invoke(cmd, args);
    assert.equal(reply.ok, false, `${cmd} resolved with ${JSON.stringify(reply.value)}`);
    assert.equal(reply.error, text);
  }

  /**
   * Changes the settings (`change` edits the settings object in place) and reloads the page on
   * them; returns the settings stored. The page stores its own copy now and then (a new
   * profile's first save, a change pending when it unloads), which would undo a change written
   * behind its back before it took it: the change is written again until the reloaded page
   * holds it.
   */
  async changeSettings(change) {
    const end = Date.now() + deadline(20000);
    for (;;) {
      const settings = await this.resolves('settings_read');
      change(settings);
      await this.resolves('settings_write', { settings });
      await this.browser.refresh();
      const stored = await this.resolves('settings_read');
      const changedAgain = structuredClone(stored);
      change(changedAgain);
      if (isDeepStrictEqual(changedAgain, stored)) return stored;
      if (Date.now() > end) throw new Error(`the page kept its own settings over the change: ${JSON.stringify(stored)}`);
    }
  }

  /** Waits for the program to end and returns its exit code. */
  async waitForExit(timeout = 10000) {
    const file = this.exitFile();
    for (const end = Date.now() + deadline(timeout); Date.now() < end; ) {
      if (fs.existsSync(file)) {
        const text = fs.readFileSync(file, 'utf8').trim();
        if (text !== '') {
          await this.endSession();
          return Number(text);
        }
      }
      await sleep(50);
    }
    throw new Error('the program did not end');
  }

  async endSession() {
    if (!this.browser) return;
    const browser = this.browser;
    this.browser = null;
    try {
      await browser.deleteSession();
    } catch {
      // the program may be gone already
    }
  }

  async close() {
    await this.endSession();
    // The session's end closes the window, which ends the program; never leave one behind.
    try {
      await this.waitForExit(5000);
    } catch {
      this.killProgram();
      await sleep(200);
    }
    fs.rmSync(this.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}

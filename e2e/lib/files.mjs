// Waiting on what the program writes to disk, shared by the scenarios.
import fs from 'node:fs';
import path from 'node:path';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `check` until it answers something truthy, which it returns; fails with `message` after `timeout` ms. */
export async function eventually(check, message, timeout = 8000, interval = 100) {
  let last;
  for (const started = Date.now(); Date.now() - started < timeout; await sleep(interval)) {
    last = check();
    if (last) return last;
  }
  throw new Error(`${message} (last: ${JSON.stringify(last)})`);
}

/** settings.json as written so far; null until the program first writes it. */
export function readSettings(t) {
  const file = path.join(t.configDir, 'settings.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

/** The JSON of `file` once it exists (the program writes it atomically); fails after ten seconds. */
export function waitForJsonFile(file) {
  return eventually(() => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')), `${file} never appeared`, 10000);
}

// Waiting on what the program writes to disk, shared by the scenarios.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from './deadline.mjs';

export { eventually };

/** settings.json as written so far; null until the program first writes it. */
export function readSettings(t) {
  const file = path.join(t.configDir, 'settings.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

/** The JSON of `file` once it exists (the program writes it atomically). */
export function waitForJsonFile(file) {
  return eventually(() => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')), `${file} never appeared`, 10000);
}

/** Waits until `file` holds exactly `expected`; past the deadline, fails showing both texts. */
export async function fileBecomes(file, expected, timeout = 6500) {
  const read = () => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null);
  await eventually(() => read() === expected, `${file} never held the text`, timeout).catch(() => {});
  assert.equal(read(), expected);
}

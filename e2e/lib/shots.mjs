// Pictures of the screen for review. They are taken from the X display the tests run on, not
// through WebDriver: WebDriver's capture waits for a composited frame, and the web view paints
// without compositing on a machine without a GPU, so that capture never came.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export async function saveScreenShot(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  await run('import', ['-window', 'root', file]);
}

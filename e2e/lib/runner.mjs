// Runs every e2e/scenarios/*.mjs file (or the ones named on the command line) against the
// program and ends with one line: "N passed, N failed".
//
//   node lib/runner.mjs QUIVET_BINARY [scenario.mjs ...]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { registeredTests, Skip, startDriver, TestContext } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const scenariosDir = path.join(here, '..', 'scenarios');
const [binary, ...only] = process.argv.slice(2);

let passed = 0;
let failed = 0;
let skipped = 0;
const driver = await startDriver();
try {
  const files = only.length
    ? only.map((file) => path.resolve(file))
    : fs.readdirSync(scenariosDir).filter((name) => name.endsWith('.mjs')).sort().map((name) => path.join(scenariosDir, name));
  for (const file of files) {
    const before = registeredTests().length;
    await import(pathToFileURL(file).href);
    const tests = registeredTests().slice(before);
    console.log(`# ${path.basename(file)}`);
    for (const { name, fn, launch } of tests) {
      const t = new TestContext(driver, binary);
      const started = Date.now();
      try {
        if (launch) await t.launch();
        await fn(t);
        passed += 1;
        console.log(`ok   ${name} (${Date.now() - started} ms)`);
      } catch (error) {
        if (error instanceof Skip) {
          skipped += 1;
          console.log(`skip ${name}: ${error.message}`);
        } else {
          failed += 1;
          console.log(`FAIL ${name}: ${error && error.stack ? error.stack : error}`);
        }
      } finally {
        await t.close();
      }
    }
  }
} finally {
  driver.stop();
}
if (skipped) console.log(`(${skipped} skipped)`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

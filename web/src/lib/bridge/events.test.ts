import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { NATIVE_EVENT_NAMES } from './events';

const NATIVE_SOURCES = resolve(process.cwd(), '../native/src');

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(cpp|hpp|h)$/.test(entry.name) ? [path] : [];
  });
}

/**
 * The names the native side passes to `emit(...)`: a string literal, or a `kName` constant of
 * the same file. A name held in a variable (the page's own events sent back) is not one.
 */
function emittedNames(): Set<string> {
  const names = new Set<string>();
  for (const file of sourceFiles(NATIVE_SOURCES)) {
    const text = readFileSync(file, 'utf8');
    for (const call of text.matchAll(/\bemit\(\s*(?:"([^"]+)"|(k[A-Z]\w*))/g)) {
      if (call[1] !== undefined) {
        names.add(call[1]);
        continue;
      }
      const constant = new RegExp(`\\b${call[2]}\\s*=\\s*"([^"]+)"`).exec(text);
      if (!constant) throw new Error(`${file}: emit(${call[2]}) names no string constant of the file`);
      names.add(constant[1]);
    }
  }
  return names;
}

describe('native events table', () => {
  it('names exactly the events the native side emits', () => {
    const emitted = emittedNames();
    expect(emitted.size).toBeGreaterThan(0);
    expect([...NATIVE_EVENT_NAMES].sort()).toEqual([...emitted].sort());
  });
});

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
 * The names the native side passes to `emit(...)`: a string literal, or a `kName` constant defined
 * in the same file or another one (a module's header). A name held in a variable (the page's own
 * events sent back) is not one.
 */
function emittedNames(): Set<string> {
  const files = sourceFiles(NATIVE_SOURCES).map((file) => ({ file, text: readFileSync(file, 'utf8') }));
  const constant = (name: string, own: string): string | undefined => {
    const pattern = new RegExp(`\\b${name}\\s*=\\s*"([^"]+)"`);
    return pattern.exec(own)?.[1] ?? files.map(({ text }) => pattern.exec(text)?.[1]).find((value) => value !== undefined);
  };
  const names = new Set<string>();
  for (const { file, text } of files) {
    for (const call of text.matchAll(/\bemit\(\s*(?:"([^"]+)"|(k[A-Z]\w*))/g)) {
      if (call[1] !== undefined) {
        names.add(call[1]);
        continue;
      }
      const value = constant(call[2], text);
      if (value === undefined) throw new Error(`${file}: emit(${call[2]}) names no string constant`);
      names.add(value);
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

import { afterEach, describe, expect, it } from 'vitest';
import { failureKind, isNotFoundError, isUnsupportedPlatform } from './nativeErrors';

const MISSING = 'No such file or directory (os error 2)';

describe('native failure wording', () => {
  it('tells a missing file or folder from other failures', () => {
    expect(isNotFoundError(MISSING)).toBe(true);
    expect(isNotFoundError('The system cannot find the path specified. (os error 3)')).toBe(true);
    expect(isNotFoundError('Permission denied (os error 13)')).toBe(false);
  });

  it.each([
    ['Not a directory (os error 20)', false],
    ['Is a directory (os error 21)', false],
    ["the system's limit of inotify watches is reached (os error 28)", false],
    ['Read-only file system (os error 30)', false],
    [new Error(MISSING), true]
  ])('%s is a missing file: %s', (failure, expected) => {
    expect(isNotFoundError(failure)).toBe(expected);
  });

  it('knows the answer of a command this platform lacks', () => {
    expect(isUnsupportedPlatform('unsupported-platform')).toBe(true);
    expect(isUnsupportedPlatform('printer on fire')).toBe(false);
  });

  describe('with the kind the bridge delivered', () => {
    const kinds = new Map<string, string>();
    const bridge = { kindOf: (failure: unknown) => (typeof failure === 'string' ? kinds.get(failure) : undefined) };
    afterEach(() => {
      kinds.clear();
      delete (globalThis as { __QUIVET__?: unknown }).__QUIVET__;
    });

    it('decides by the kind and falls back to the wording for text-only failures', () => {
      (globalThis as { __QUIVET__?: unknown }).__QUIVET__ = bridge;
      kinds.set('File not found: a.md', 'notFound');
      kinds.set('Gone (os error 2)', 'io');
      kinds.set('File already exists: b.md', 'alreadyExists');
      expect(isNotFoundError('File not found: a.md')).toBe(true);
      expect(isNotFoundError('Gone (os error 2)')).toBe(false);
      expect(failureKind('File already exists: b.md')).toBe('alreadyExists');
      expect(isNotFoundError('The system cannot find the path specified. (os error 3)')).toBe(true);
      expect(failureKind('Permission denied (os error 13)')).toBeUndefined();
      kinds.set('odd', 'something-else');
      expect(failureKind('odd')).toBeUndefined();
    });
  });
});

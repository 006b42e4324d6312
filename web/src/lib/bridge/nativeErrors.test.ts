import { describe, expect, it } from 'vitest';
import { errorText } from '$lib/bridge/errorText';
import { failureKind, isNotFoundError, isUnsupportedPlatform, nativeFailure } from './nativeErrors';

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
    it('decides by the kind and falls back to the wording for text-only failures', () => {
      expect(isNotFoundError(nativeFailure('File not found: a.md', 'notFound'))).toBe(true);
      expect(isNotFoundError(nativeFailure('Gone (os error 2)', 'io'))).toBe(false);
      expect(failureKind(nativeFailure('File already exists: b.md', 'alreadyExists'))).toBe('alreadyExists');
      expect(failureKind(nativeFailure('A file already exists at: c.md', 'alreadyExists'))).toBe('alreadyExists');
      expect(failureKind(nativeFailure('Vault is readonly', 'readOnly'))).toBe('readOnly');
      expect(failureKind(nativeFailure('Path outside vault', 'outsideVault'))).toBe('outsideVault');
      // A vault missing from the configuration is not a file gone from disk.
      expect(failureKind(nativeFailure('Vault not found: v', 'vaultNotFound'))).toBe('vaultNotFound');
      expect(isNotFoundError(nativeFailure('Vault not found: v', 'vaultNotFound'))).toBe(false);
      expect(isNotFoundError('The system cannot find the path specified. (os error 3)')).toBe(true);
      expect(failureKind('Permission denied (os error 13)')).toBeUndefined();
      expect(failureKind(nativeFailure('odd', 'something-else' as never))).toBeUndefined();
    });

    it('reads a kinded failure as its text everywhere it is shown or compared', () => {
      const failure = nativeFailure('File already exists: b.md', 'alreadyExists');
      expect(errorText(failure)).toBe('File already exists: b.md');
      expect(String(failure)).toBe('File already exists: b.md');
      expect(`${failure}`).toBe('File already exists: b.md');
      expect(JSON.stringify(failure)).toBe('"File already exists: b.md"');
      expect(isUnsupportedPlatform(nativeFailure('unsupported-platform', 'io'))).toBe(true);
    });
  });
});

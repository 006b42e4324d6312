// The native side fails with message texts: "<message> (os error N)" for the operating system's
// errors, or a fixed word such as "unsupported-platform". The few places that must tell one
// failure from another by its wording ask here, so that wording is matched in this module only.
import { errorText } from '$lib/utils/errorText';

/** A missing file or folder: os error 2 or 3 (Windows words them "cannot find the file/path"). */
export function isNotFoundError(failure: unknown): boolean {
  return /no such file or directory|os error [23]\b|cannot find the (file|path)/i.test(errorText(failure));
}

/** The command has no implementation on this platform (the native print answers so). */
export function isUnsupportedPlatform(failure: unknown): boolean {
  return String(failure) === 'unsupported-platform';
}

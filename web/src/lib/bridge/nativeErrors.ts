// The native side fails with message texts: "<message> (os error N)" for the operating system's
// errors, or a fixed word such as "unsupported-platform". The bridge may deliver a failure's kind
// beside its unchanged text ("notFound", "alreadyExists", "io"); the places that must tell one
// failure from another ask here, and this module alone interprets native failures: by their kind
// where the bridge gave one, by their wording where a failure arrives as text only.
import { errorText } from '$lib/utils/errorText';

export type NativeFailureKind = 'notFound' | 'alreadyExists' | 'io';

interface KindSource {
  kindOf?: (failure: unknown) => unknown;
}

/** The kind the bridge delivered with this failure, if it delivered one. */
export function failureKind(failure: unknown): NativeFailureKind | undefined {
  const bridge = (globalThis as { __QUIVET__?: KindSource }).__QUIVET__;
  const kind = bridge?.kindOf?.(failure);
  return kind === 'notFound' || kind === 'alreadyExists' || kind === 'io' ? kind : undefined;
}

/** A missing file or folder: os error 2 or 3 (Windows words them "cannot find the file/path"). */
export function isNotFoundError(failure: unknown): boolean {
  const kind = failureKind(failure);
  if (kind !== undefined) return kind === 'notFound';
  return /no such file or directory|os error [23]\b|cannot find the (file|path)/i.test(errorText(failure));
}

/** The command has no implementation on this platform (the native print answers so). */
export function isUnsupportedPlatform(failure: unknown): boolean {
  return String(failure) === 'unsupported-platform';
}

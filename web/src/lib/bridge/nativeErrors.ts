// The native side fails with message texts: "<message> (os error N)" for the operating system's
// errors, or a fixed word such as "unsupported-platform". A failure the native side gave a kind
// arrives as a String carrying that kind ("notFound", "vaultNotFound", "alreadyExists", "readOnly",
// "outsideVault", "invalidInput", "io", "noApplication", "portsTaken") beside its unchanged text;
// the places that must tell one failure from another ask here, and this module alone interprets
// native failures: by the kind the failure carries, and by its wording only where a failure
// arrives as text alone.
import { errorText } from '$lib/bridge/errorText';

export const NATIVE_FAILURE_KINDS = [
  'notFound',
  'vaultNotFound',
  'alreadyExists',
  'readOnly',
  'outsideVault',
  'invalidInput',
  'io',
  'noApplication',
  'portsTaken'
] as const;
export type NativeFailureKind = (typeof NATIVE_FAILURE_KINDS)[number];

/** A failure as the bridge delivers one with a kind: its text, with the kind beside it. */
export function nativeFailure(text: string, kind: NativeFailureKind): string {
  const failure = new String(text);
  Object.defineProperty(failure, 'kind', { value: kind, enumerable: false });
  // Everything that shows or compares the failure reads it as its text.
  return failure as unknown as string;
}

/** The kind this failure carries, if the native side gave it one. */
export function failureKind(failure: unknown): NativeFailureKind | undefined {
  if (!(failure instanceof String)) return undefined;
  const kind = (failure as { kind?: unknown }).kind;
  return (NATIVE_FAILURE_KINDS as readonly unknown[]).includes(kind) ? (kind as NativeFailureKind) : undefined;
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

// A native failure's detail in the user's language: the bridge delivers the failure with its
// kind (see bridge/nativeErrors.ts), and the catalogue words each kind.
import { errorText } from '$lib/bridge/errorText';
import { failureKind, type NativeFailureKind } from '$lib/bridge/nativeErrors';
import { t, type MessageKey } from './lookup';

const KIND_DETAILS: Record<NativeFailureKind, MessageKey> = {
  notFound: 'errors.kind.notFound',
  vaultNotFound: 'errors.kind.vaultNotFound',
  alreadyExists: 'errors.kind.alreadyExists',
  readOnly: 'errors.kind.readOnly',
  outsideVault: 'errors.kind.outsideVault',
  invalidInput: 'errors.kind.invalidInput',
  io: 'errors.kind.io',
  noApplication: 'errors.kind.noApplication',
  portsTaken: 'errors.kind.portsTaken'
};

/**
 * A failure's detail as the user reads it: the sentence of its kind in the user's language, or,
 * for a failure without a kind, its own text.
 */
export function failureDetail(failure: unknown): string {
  const kind = failureKind(failure);
  return kind === undefined ? errorText(failure) : t(KIND_DETAILS[kind]);
}


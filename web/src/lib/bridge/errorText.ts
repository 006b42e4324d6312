/**
 * A failure as the text shown to the user: native commands fail with their message text (a
 * String when it carries a kind), which is kept as is; an exception reads as its kind and
 * message ("Error: ...").
 */
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof String) return failure.valueOf();
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`;
  return String(failure);
}

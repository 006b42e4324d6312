/**
 * A failure as its own text, for logs, crash reports and the places that compare it: native
 * commands fail with their message text (a String when it carries a kind), which is kept as is;
 * an exception reads as its kind and message ("Error: ..."). What the user reads goes through
 * `failureDetail`, which words a kinded failure in the user's language.
 */
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof String) return failure.valueOf();
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`;
  return String(failure);
}

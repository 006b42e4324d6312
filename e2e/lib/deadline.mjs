// How long a wait may last before the test counts it as failed. The tests run on shared,
// loaded machines where the program and WebKit take many times as long as on a quiet one, so
// every wait follows the program's state (an element, a mark, an event, a file) and gives up
// only at a deadline that grows with the load; a state reached early ends the wait at once,
// so a long deadline costs nothing while the program works.
//
// QUIVET_E2E_SLOWDOWN=N fixes the factor instead (N > 0).
import os from 'node:os';

/** On a quiet machine, a deadline is this many times the time a scenario names. */
const QUIET_FACTOR = 2;

const cores = () => (typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length);

/** How many times slower than a quiet machine this one may run now. */
export function slowdown() {
  const fixed = Number(process.env.QUIVET_E2E_SLOWDOWN);
  if (Number.isFinite(fixed) && fixed > 0) return fixed;
  // The one-minute load answers quickly to a build starting beside us; the five-minute one
  // keeps counting a load that comes in bursts.
  const [oneMinute, fiveMinutes] = os.loadavg();
  return QUIET_FACTOR * Math.max(1, Math.max(oneMinute, fiveMinutes) / cores());
}

/** The deadline, in milliseconds, for a wait that takes up to `ms` on a quiet machine. */
export function deadline(ms) {
  return Math.round(ms * slowdown());
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Polls `check` (which may be async) until it answers something truthy, which it returns;
 * fails with `message` and the last answer once the deadline for `timeout` ms has passed.
 */
export async function eventually(check, message, timeout = 8000, interval = 100) {
  const end = Date.now() + deadline(timeout);
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() >= end) break;
    await sleep(interval);
  }
  throw new Error(`${message} (last: ${JSON.stringify(last)})`);
}

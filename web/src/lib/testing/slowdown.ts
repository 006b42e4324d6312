// How many times slower than a quiet machine the tests may run now. The suite runs beside the
// native one, and CI machines are shared: at a load several times the core count a test that
// takes 4 s alone takes 30 s, which is slow, not failed. Timeouts and waits are multiplied by
// this factor; a state reached early still ends a wait at once.
//
// QUIVET_TEST_SLOWDOWN=N fixes the factor instead (N > 0).
import os from 'node:os';

export function testSlowdown(): number {
  const fixed = Number(process.env.QUIVET_TEST_SLOWDOWN);
  if (Number.isFinite(fixed) && fixed > 0) return fixed;
  const cores = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  // The one-minute load answers quickly to a build starting beside us; the five-minute one keeps
  // counting a load that comes in bursts.
  const [oneMinute, fiveMinutes] = os.loadavg();
  return Math.max(1, Math.max(oneMinute, fiveMinutes) / cores);
}

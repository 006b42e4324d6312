// One way for every benchmark written in JavaScript to report a figure: the ratio of the project
// to its reference, taken round by round, as its minimum and median, with its goal. bench/run
// gathers the lines that start with "figure " into its summary. The C++ benchmarks print the very
// same line through figures.hpp; both are held to one table of cases (figures.test.mjs and
// tests/figures_test.cpp), so that a summary never mixes two ways of counting.
//
// A round that failed (no number on either side) counts in no figure; the line says how many of
// the rounds completed and how many failed, so that a summary never claims rounds it does not hold.

const finite = (values) => values.filter((value) => Number.isFinite(value));

/** The median of the finite values: the middle one, or the mean of the two middle ones. */
export function median(values) {
  const sorted = finite(values).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

export const min = (values) => (finite(values).length ? Math.min(...finite(values)) : NaN);
export const max = (values) => (finite(values).length ? Math.max(...finite(values)) : NaN);

/**
 * The nearest-rank percentile of the finite values (p95 of a round's keys). Not for the middle
 * of a set of rounds: that is `median`.
 */
export function percentile(values, p) {
  const sorted = finite(values).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const rank = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[rank];
}

/**
 * Prints one figure line and returns what it says. `rounds` holds {project, reference} per round
 * (same unit); the ratio is project ÷ reference of each round. `goal` is the largest ratio that
 * meets it (null: no goal); with `strict` the ratio must stay below it. A goal in absolute terms
 * (say 50 ms) is a reference of that value in every round, named as such.
 */
export function figure(name, rounds, { goal = null, strict = false, unit = 'ms', reference = 'reference' } = {}) {
  const line = figureText(name, rounds, { goal, strict, unit, reference });
  console.log(line);
  const ratios = rounds.map((round) => round.project / round.reference);
  return { name, min: min(ratios), median: median(ratios), goal, line };
}

/** The figure line `figure` prints. */
export function figureText(name, rounds, { goal = null, strict = false, unit = 'ms', reference = 'reference' } = {}) {
  const ratios = rounds.map((round) => round.project / round.reference);
  const done = rounds.filter((round, index) => Number.isFinite(ratios[index]));
  const medians = `medians ${number(median(done.map((r) => r.project)))} vs ${number(median(done.map((r) => r.reference)))}`;
  return figureLine(name, ratios, { goal, strict, detail: `${medians}${unit ? ` ${unit}` : ''} ${reference}` });
}

/** A figure line from ratios alone (a failed round is NaN). */
export function figureLine(name, ratios, { goal = null, strict = false, detail = '' } = {}) {
  const middle = median(ratios);
  const each = ratios.map((value) => (Number.isFinite(value) ? value.toFixed(2) : 'failed')).join(' ');
  return `figure ${name}: min ${ratio(min(ratios))} median ${ratio(middle)} over ${roundsText(ratios)} [${each}]` +
    `${detail ? ` (${detail})` : ''}; ${verdict(middle, goal, strict)}`;
}

function verdict(middle, goal, strict) {
  if (goal === null) return 'no goal';
  const text = `goal ${strict ? '<' : '≤'} ${goal.toFixed(2)}×`;
  if (!Number.isFinite(middle)) return `${text} not measured (no round completed)`;
  return `${text} ${(strict ? middle < goal : middle <= goal) ? 'met' : 'MISSED'}`;
}

/** "5 rounds" when every round completed, "4 of 5 rounds (1 failed)" when not. */
export function roundsText(values) {
  const done = finite(values).length;
  const failed = values.length - done;
  return failed === 0 ? `${done} round${done === 1 ? '' : 's'}` : `${done} of ${values.length} rounds (${failed} failed)`;
}

/** A measured value as the figure lines print it: three significant digits at most below 100. */
export function number(value) {
  if (!Number.isFinite(value)) return 'n/a';
  if (Math.abs(value) >= 100) return Math.round(value).toString();
  return Math.abs(value) >= 1 ? value.toFixed(1) : value.toPrecision(3);
}

export const ratio = (value) => (Number.isFinite(value) ? `${value.toFixed(2)}×` : 'n/a');

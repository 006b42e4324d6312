// One way for every benchmark written in JavaScript to report a figure: the ratio of the project
// to its reference, taken round by round, as its minimum and median, with its goal. bench/run
// gathers the lines that start with "figure " into its summary. A round that failed (no number on
// either side) counts in no figure; the line says how many of the rounds completed and how many
// failed, so that a summary never claims rounds it does not hold.

const finite = (values) => values.filter((value) => Number.isFinite(value));

export function median(values) {
  const sorted = finite(values).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

export const min = (values) => (finite(values).length ? Math.min(...finite(values)) : NaN);

/**
 * Prints one figure line. `rounds` holds {project, reference} per round (same unit); the ratio
 * is project ÷ reference of each round. `goal` is the largest ratio that meets it (null: no goal).
 */
export function figure(name, rounds, { goal = null, unit = 'ms', reference = 'reference' } = {}) {
  const ratios = rounds.map((round) => round.project / round.reference);
  const done = rounds.filter((round, index) => Number.isFinite(ratios[index]));
  const line = figureLine(name, ratios, {
    goal,
    detail: `medians ${fmt(median(done.map((r) => r.project)))} vs ${fmt(median(done.map((r) => r.reference)))} ${unit} ${reference}`
  });
  console.log(line);
  return { name, min: min(ratios), median: median(ratios), goal };
}

export function figureLine(name, ratios, { goal = null, detail = '' } = {}) {
  const low = min(ratios);
  const middle = median(ratios);
  const verdict = goal === null ? 'no goal' : `goal ≤ ${goal.toFixed(2)}× ${middle <= goal ? 'met' : 'MISSED'}`;
  return `figure ${name}: min ${ratio(low)} median ${ratio(middle)} over ${roundsText(ratios)}` +
    `${detail ? ` (${detail})` : ''}; ${verdict}`;
}

/** "5 rounds" when every round completed, "4 of 5 rounds (1 failed)" when not. */
export function roundsText(values) {
  const done = finite(values).length;
  const failed = values.length - done;
  return failed === 0 ? `${done} rounds` : `${done} of ${values.length} rounds (${failed} failed)`;
}

const fmt = (value) => {
  if (!Number.isFinite(value)) return 'n/a';
  if (Math.abs(value) >= 100) return Math.round(value).toString();
  return Math.abs(value) >= 1 ? value.toFixed(1) : value.toPrecision(3);
};
const ratio = (value) => (Number.isFinite(value) ? `${value.toFixed(2)}×` : 'n/a');

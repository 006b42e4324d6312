// The figure line of the JavaScript benchmarks. tests/figures_test.cpp holds the C++ helper to the
// same cases, so a change of the line has to be made on both sides.
//   node --test bench/lib/figures.test.mjs
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { figureText, median, percentile } from './figures.mjs';

test('the median is the middle round, or the mean of the two middle rounds', () => {
  const cases = [
    [[5], 5],
    [[3, 1, 2], 2],
    [[4, 1, 3, 2], 2.5],
    [[10, 20], 15],
    [[1, NaN, 3, 2], 2],
    [[1, NaN, 4, Infinity, 2, 3], 2.5],
    [[], NaN],
    [[NaN], NaN]
  ];
  for (const [values, expected] of cases) assert.equal(median(values), expected, JSON.stringify(values));
});

test('a percentile is the nearest rank, unlike the median', () => {
  assert.equal(percentile([4, 1, 3, 2], 50), 2);
  assert.equal(percentile([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 100], 95), 19);
});

const pairs = (list) => list.map(([project, reference]) => ({ project, reference }));

// The same cases and lines as tests/figures_test.cpp.
const CASES = [
  {
    name: 'even count',
    rounds: pairs([[110, 100], [130, 100], [90, 100], [120, 100]]),
    options: { goal: 1.2, reference: 'bare' },
    line: 'figure even count: min 0.90× median 1.15× over 4 rounds [1.10 1.30 0.90 1.20] (medians 115 vs 100 ms bare); goal ≤ 1.20× met'
  },
  {
    name: 'a failed round',
    rounds: pairs([[12, 10], [NaN, 10], [15, 10]]),
    options: { goal: 1.2, unit: 'MiB', reference: 'bare' },
    line: 'figure a failed round: min 1.20× median 1.35× over 2 of 3 rounds (1 failed) [1.20 failed 1.50] (medians 13.5 vs 10.0 MiB bare); goal ≤ 1.20× MISSED'
  },
  {
    name: 'strictly below',
    rounds: pairs([[0.4, 0.5], [0.2, 0.5], [0.3, 0.5]]),
    options: { goal: 0.8, strict: true, reference: 'rg work' },
    line: 'figure strictly below: min 0.40× median 0.60× over 3 rounds [0.80 0.40 0.60] (medians 0.300 vs 0.500 ms rg work); goal < 0.80× met'
  },
  {
    name: 'no round',
    rounds: pairs([[NaN, 10], [5, NaN]]),
    options: { goal: 1.5, reference: 'floor' },
    line: 'figure no round: min n/a median n/a over 0 of 2 rounds (2 failed) [failed failed] (medians n/a vs n/a ms floor); goal ≤ 1.50× not measured (no round completed)'
  },
  {
    name: 'no goal',
    rounds: pairs([[2, 1]]),
    options: {},
    line: 'figure no goal: min 2.00× median 2.00× over 1 round [2.00] (medians 2.0 vs 1.0 ms reference); no goal'
  }
];

test('figure lines', () => {
  for (const { name, rounds, options, line } of CASES) assert.equal(figureText(name, rounds, options), line);
});

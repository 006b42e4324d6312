// The figure line of the C++ benchmarks, held to the same cases as figures.test.mjs.
#include "figures.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace {

// Non-finite values must drop out before the middle is chosen: 1, NaN, 4, infinity, 2, 3 leaves 1,
// 2, 3, 4, whose median is 2.5.
TEST(BenchFigures, MedianIsTheMiddleRoundOrTheMeanOfTheTwoMiddleRounds) {
  struct Case {
    std::vector<double> values;
    double expected;
  };
  const std::vector<Case> cases = {
      {{5}, 5}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{10, 20}, 15}, {{1, NAN, 3, 2}, 2}, {{1, NAN, 4, INFINITY, 2, 3}, 2.5},
  };
  for (const auto& each : cases) EXPECT_DOUBLE_EQ(bench::median(each.values), each.expected);
  // NaN equals nothing, itself included, so these cases cannot join the table above.
  EXPECT_TRUE(std::isnan(bench::median({})));
  EXPECT_TRUE(std::isnan(bench::median({NAN})));
}

// Compares whole lines, so a change in wording, spacing or rounding fails here.
TEST(BenchFigures, LinesAsTheJavaScriptBenchmarksPrintThem) {
  struct Case {
    std::string name;
    std::vector<double> project, reference;
    bench::FigureOptions options;
    std::string line;
  };
  // In the failed round case, 12/10 and 15/10 give 1.20 and 1.50, whose median 1.35 misses the
  // goal of 1.2; the reference of the failed round is left out too. The no round case puts NaN on
  // a different side in each round, and both count as failed. The last case passes empty options,
  // so its line shows the default unit and reference name.
  const std::vector<Case> cases = {
      {"even count", {110, 130, 90, 120}, {100, 100, 100, 100}, {bench::Goal{1.2}, "ms", "bare"},
       "figure even count: min 0.90× median 1.15× over 4 rounds [1.10 1.30 0.90 1.20] (medians 115 vs 100 ms bare); "
       "goal ≤ 1.20× met"},
      {"a failed round", {12, NAN, 15}, {10, 10, 10}, {bench::Goal{1.2}, "MiB", "bare"},
       "figure a failed round: min 1.20× median 1.35× over 2 of 3 rounds (1 failed) [1.20 failed 1.50] (medians 13.5 "
       "vs 10.0 MiB bare); goal ≤ 1.20× MISSED"},
      {"strictly below", {0.4, 0.2, 0.3}, {0.5, 0.5, 0.5}, {bench::Goal{0.8, true}, "ms", "rg work"},
       "figure strictly below: min 0.40× median 0.60× over 3 rounds [0.80 0.40 0.60] (medians 0.300 vs 0.500 ms rg "
       "work); goal < 0.80× met"},
      {"no round", {NAN, 5}, {10, NAN}, {bench::Goal{1.5}, "ms", "floor"},
       "figure no round: min n/a median n/a over 0 of 2 rounds (2 failed) [failed failed] (medians n/a vs n/a ms "
       "floor); goal ≤ 1.50× not measured (no round completed)"},
      {"no goal", {2}, {1}, {}, "figure no goal: min 2.00× median 2.00× over 1 round [2.00] (medians 2.0 vs 1.0 ms reference); no goal"},
  };
  // The case name is added to the failure message, since all cases share one assertion.
  for (const auto& each : cases)
    EXPECT_EQ(bench::figure_line(each.name, each.project, each.reference, each.options), each.line) << each.name;
}

}  // namespace

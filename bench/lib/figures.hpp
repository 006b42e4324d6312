// One way for the C++ benchmarks to report a figure, the same line bench/lib/figures.mjs prints
// for the JavaScript ones: the ratio of the project to its reference round by round, its minimum
// and median, and its goal. A failed round (NaN on either side) counts in no figure and is named
// on the line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The median of the finite values: the middle one, or the mean of the two middle ones; NaN when
// there is none.
double median(std::vector<double> values);

struct Goal {
  double ratio;                 // the largest ratio that meets it
  bool strictly_below = false;  // the ratio must stay below it
};

struct FigureOptions {
  std::optional<Goal> goal;
  std::string unit = "ms";
  std::string reference = "reference";
};

// The line for the rounds' project and reference values (paired by index).
std::string figure_line(std::string_view name, const std::vector<double>& project,
                        const std::vector<double>& reference, const FigureOptions& options);

// Prints figure_line on standard output at once, so that a benchmark that fails later still
// leaves its earlier figures in the log.
void print_figure(std::string_view name, const std::vector<double>& project, const std::vector<double>& reference,
                  const FigureOptions& options);

}  // namespace bench

/*
 * Turns paired measurements of a project and its reference into one line of text. Rounds are
 * divided pair by pair, and a pair whose ratio is not finite is shown as failed and left out of
 * the minimum and the medians. The goal is judged on the median of the remaining ratios, not on
 * the ratio of the two medians.
 */
#include "figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

namespace {

// Takes its own copy, so the caller's values keep their order and their failed rounds.
std::vector<double> finite(std::vector<double> values) {
  std::erase_if(values, [](double value) { return !std::isfinite(value); });
  return values;
}

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// As figures.mjs's number(): whole above 100, one decimal above 1, three significant digits below.
std::string number(double value) {
  if (!std::isfinite(value)) return "n/a";
  if (std::fabs(value) >= 100) return printed("%.0f", std::round(value));
  if (std::fabs(value) >= 1) return printed("%.1f", value);
  // The # flag keeps trailing zeros: 0.3 prints as 0.300, not 0.3.
  return printed("%#.3g", value);
}

std::string ratio(double value) { return std::isfinite(value) ? printed("%.2f", value) + "×" : "n/a"; }

std::string rounds_text(size_t done, size_t total) {
  if (done == total) return std::to_string(done) + (done == 1 ? " round" : " rounds");
  return std::to_string(done) + " of " + std::to_string(total) + " rounds (" + std::to_string(total - done) +
         " failed)";
}

std::string verdict(double middle, const std::optional<Goal>& goal) {
  if (!goal) return "no goal";
  std::string text = std::string("goal ") + (goal->strictly_below ? "<" : "≤") + " " + printed("%.2f", goal->ratio) + "×";
  if (!std::isfinite(middle)) return text + " not measured (no round completed)";
  // Compares the unrounded median, so 1.204 against a goal of 1.2 prints as 1.20× and is still
  // MISSED.
  const bool met = goal->strictly_below ? middle < goal->ratio : middle <= goal->ratio;
  return text + (met ? " met" : " MISSED");
}

}  // namespace

double median(std::vector<double> values) {
  // NaN has to go before the sort: it compares false with everything, which breaks the ordering
  // std::sort requires.
  values = finite(std::move(values));
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string figure_line(std::string_view name, const std::vector<double>& project,
                        const std::vector<double>& reference, const FigureOptions& options) {
  // Values past the shorter list have no partner and are not counted as rounds.
  const size_t total = std::min(project.size(), reference.size());
  std::vector<double> ratios, done_project, done_reference;
  std::string each;
  for (size_t i = 0; i < total; ++i) {
    const double value = project[i] / reference[i];
    if (!each.empty()) each += ' ';
    // Catches a NaN on either side and also a zero reference, whose quotient is infinite or NaN.
    if (!std::isfinite(value)) {
      each += "failed";
      continue;
    }
    each += printed("%.2f", value);
    ratios.push_back(value);
    // Kept only for rounds with a usable ratio, so both printed medians cover the same rounds.
    done_project.push_back(project[i]);
    done_reference.push_back(reference[i]);
  }
  const double middle = median(ratios);
  // min_element on an empty range returns end, which must not be dereferenced.
  const double low = ratios.empty() ? NAN : *std::min_element(ratios.begin(), ratios.end());
  std::string line = "figure " + std::string(name) + ": min " + ratio(low) + " median " + ratio(middle) + " over " +
                     rounds_text(ratios.size(), total) + " [" + each + "] (medians " + number(median(done_project)) +
                     " vs " + number(median(done_reference)) + (options.unit.empty() ? "" : " " + options.unit) + " " +
                     options.reference + "); " + verdict(middle, options.goal);
  return line;
}

void print_figure(std::string_view name, const std::vector<double>& project, const std::vector<double>& reference,
                  const FigureOptions& options) {
  std::printf("%s\n", figure_line(name, project, reference, options).c_str());
  std::fflush(stdout);
}

}  // namespace bench

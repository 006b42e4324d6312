/*
 * Joins the areas' rows into one table on first use and finds commands by scanning it in order.
 * Running a call uses the same lookup, then hands the call to the wrapper found.
 */
#include "dispatch/dispatcher.hpp"

#include <array>
#include <string>
#include <vector>

#include "dispatch/command_areas.hpp"

namespace quivet {

namespace {

// Each area lists its own rows next to its wrappers; the table is their concatenation.
std::vector<CommandRow> build_table() {
  std::vector<CommandRow> rows;
  for (auto area : command_areas())
    for (const auto& row : area()) rows.push_back(row);
  return rows;
}

const std::vector<CommandRow>& table() {
  // Never changed once built, so row pointers and spans handed out stay valid.
  static const std::vector<CommandRow> rows = build_table();
  return rows;
}

}  // namespace

std::span<const CommandRow> command_table() { return table(); }

const CommandRow* find_command(std::string_view name) {
  for (const auto& row : table())
    if (row.name.size() == name.size() && row.name == name) return &row;
  return nullptr;
}

bool invoke_handler(CommandCall& call) {
  const CommandRow* row = find_command(call.name);
  if (!row) return false;
  // True means a wrapper took the call, not that the command succeeded.
  row->wrapper(std::move(call));
  return true;
}

std::string not_found_message(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace quivet

// frontmatter-state.json: whether each document's front-matter block is folded, keyed
// by "<vault id>::<relative path>". Cosmetic state: loading never fails and no
// failure here reaches the user beyond a command's error text.
#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "command_call/command_row.hpp"
#include "runtime/app.hpp"
#include "quivet/result.hpp"
#include "quivet/strict_json.hpp"

namespace quivet {

// Key order carries no meaning.
using FrontmatterStateMap = std::map<std::string, bool>;

// "Cannot resolve app config dir: <error>" when the folder is unknown.
Result<std::filesystem::path> frontmatter_state_path(const App& app);
FrontmatterStateMap load_frontmatter_state(const std::filesystem::path& path);
Status save_frontmatter_state(const std::filesystem::path& path, const FrontmatterStateMap& state);

// An object of booleans; a repeated key keeps its last value.
Result<FrontmatterStateMap> state_map_from_value(const json::Decoder& decoder, const json::Value& value);
nlohmann::json frontmatter_state_to_json(const FrontmatterStateMap& state);

// This area's rows of the command table.
std::span<const CommandRow> frontmatter_state_commands();

}  // namespace quivet

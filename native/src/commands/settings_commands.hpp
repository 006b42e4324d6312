// The settings commands: read, write, export, import, and reveal the configuration
// folder. The record and its file are store/settings.hpp.
#pragma once

#include <span>
#include <string>

#include "command_call/command_row.hpp"
#include "quivet/result.hpp"
#include "runtime/app.hpp"
#include "store/settings.hpp"

namespace quivet {

Status settings_export(const std::string& target_path, const UserSettings& settings);
Result<UserSettings> settings_import(const std::string& source_path);
Status settings_config_folder_reveal(App& app);

std::span<const CommandRow> settings_commands();

}  // namespace quivet

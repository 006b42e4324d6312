// The updater plugin's shell commands (check, download, install, download_and_install)
// over the update flow, and the executable path the relaunch after an install uses.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "command_call/command_call.hpp"

namespace quivet::updater {

// Download progress reaches the page as this event: {rid, event: "Started" |
// "Progress" | "Finished", data: {contentLength} | {chunkLength} | {}}.
inline constexpr const char* kProgressEvent = "updater://download-progress";

// `plugin_settings` is the context's `updater` entry ({endpoints, pubkey}).
void run_updater_command(CommandCall& call, const nlohmann::json& plugin_settings, const std::string& version);

// The program's path as it was at launch: after an install has swapped the folder,
// /proc/self/exe names the moved-away copy, while this path holds the new program.
const std::filesystem::path& launched_executable();

}  // namespace quivet::updater

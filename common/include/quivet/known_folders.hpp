// Where the program keeps its files: the user's configuration folder (honours
// XDG_CONFIG_HOME) joined with the application identifier, and the home folder. The
// earlier identifier names the sibling folder an old installation left.
#pragma once

#include <filesystem>

#include "quivet/result.hpp"

namespace quivet {

inline constexpr const char* kAppIdentifier = "com.zelto.quivet";
inline constexpr const char* kLegacyAppIdentifier = "com.zelto.vardeck";

// Each fails with "unknown path" when the system names no such folder.
Result<std::filesystem::path> user_config_dir();
Result<std::filesystem::path> app_config_dir();
Result<std::filesystem::path> home_dir();

}  // namespace quivet

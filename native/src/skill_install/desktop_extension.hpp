// The Claude Desktop extension bundle a build may ship among its resources: whether it
// is there, and showing it in the file manager. Neither reads nor changes the file.
#pragma once

#include <filesystem>
#include <functional>

#include "quivet/result.hpp"

namespace quivet {

inline constexpr const char* kExtensionResource = "resources/Quivet.mcpb";

// The folder resources are resolved against: the running executable's folder unless a
// test or the window shell manages another one.
struct ResourceBase {
  std::function<Result<std::filesystem::path>()> resolve;
};
Result<std::filesystem::path> executable_folder();

// True when <base>/resources/Quivet.mcpb is an existing file (a link is followed);
// a base that cannot be resolved answers false.
bool desktop_extension_status(const Result<std::filesystem::path>& base);

using RevealService = std::function<Status(const std::filesystem::path&)>;
Status desktop_extension_reveal(const Result<std::filesystem::path>& base, const RevealService& reveal);

}  // namespace quivet

// Running `git clone` for a new vault: an argument vector (never a shell), no terminal
// and no prompts, and only the network transports a vault may come from.
#pragma once

#include <filesystem>
#include <string>

#include "quivet/result.hpp"

namespace quivet {

struct GitOutcome {
  bool succeeded = false;  // exited with status 0
  std::string standard_error;
};

// Starts `git clone -- <url> <target>` in a new session with standard input from
// /dev/null, waits for it and captures its output. The error is the operating
// system's text when git cannot be started.
Result<GitOutcome> run_git_clone(const std::string& url, const std::filesystem::path& target);

}  // namespace quivet

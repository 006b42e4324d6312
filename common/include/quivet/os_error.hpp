// The operating-system error text every message embeds: "<message> (os error N)".
#pragma once

#include <string>
#include <system_error>

#include "quivet/result.hpp"

namespace quivet {

std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& code);
// The text of the current errno.
std::string last_os_error();

// A failure the operating system reported, built one way everywhere so that it always keeps
// its errno and kind: "<prefix><message> (os error N)", `prefix` standing as given ("" for the
// text alone, "Failed to read x: " with its own separator).
Error os_failure(int errno_value, std::string_view prefix = {});
// The same for a library's error code; a code outside the system's categories keeps no errno.
Error os_failure(const std::error_code& code, std::string_view prefix = {});

}  // namespace quivet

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

// The same as failures that keep the errno and its kind: the text alone, or after
// `context` (as in "<context>: <message> (os error N)").
Error os_failure(int errno_value);
Error os_failure(int errno_value, std::string_view context);
Error last_os_failure();
// The same after `prefix` as it stands ("<prefix><message> (os error N)").
Error os_failure_after(std::string_view prefix, int errno_value);
// The same for a library's error code ("" prefix: the text alone).
Error os_failure_after(std::string_view prefix, const std::error_code& code);

}  // namespace quivet

// The operating-system error text every message embeds: "<message> (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace quivet {

std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& code);
// The text of the current errno.
std::string last_os_error();

}  // namespace quivet

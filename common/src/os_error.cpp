#include "quivet/os_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quivet {

namespace {
// Rust's std::io::Error prints the message with the first letter as the OS gives it;
// glibc's texts start upper-case ("No such file or directory").
std::string message_for(int errno_value) {
  char buffer[256];
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error");
}
}  // namespace

std::string os_error_text(int errno_value) {
  return fmt::format("{} (os error {})", message_for(errno_value), errno_value);
}

std::string os_error_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category())
    return os_error_text(code.value());
  return code.message();
}

std::string last_os_error() { return os_error_text(errno); }

Error os_failure(int errno_value, std::string_view prefix) {
  return Error{std::string(prefix) + os_error_text(errno_value), error_kind_of(errno_value), errno_value};
}

Error os_failure(const std::error_code& code, std::string_view prefix) {
  const bool system = code.category() == std::system_category() || code.category() == std::generic_category();
  const int errno_value = system ? code.value() : 0;
  return Error{std::string(prefix) + os_error_text(code), error_kind_of(errno_value), errno_value};
}

}  // namespace quivet

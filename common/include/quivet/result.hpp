// Errors as values: a body returns its result or one failure, never throws across a
// module boundary. A failure is its message text (what users, logs and peers read,
// unchanged) and, for the callers that must react to one failure and not another, its
// kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quivet {

enum class ErrorKind {
  Other,
  // The file or folder named is not there.
  NotFound,
  // No vault has the id given (a vault, unlike a file, is never "gone from disk").
  VaultNotFound,
  // Something is already at the name that was to be created or renamed to.
  AlreadyExists,
  // The vault or file may not be written (a read-only vault, a read-only file system).
  ReadOnly,
  // The path leaves the vault (a "..", an absolute path, a link on the way).
  OutsideVault,
  // The request itself is unusable (a malformed path, address or value).
  InvalidInput,
  // Any other failure the operating system reported; `os_error` holds its errno.
  Io,
  // No application of the desktop takes the item (a file manager, a default handler).
  NoApplication,
  // Every port the server may listen on is taken (another instance is likely running).
  PortsTaken,
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;
  int os_error = 0;  // the errno, when the operating system reported the failure
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }
inline Error make_error(ErrorKind kind, std::string message) { return Error{std::move(message), kind}; }
// The failure told with `prefix` before its text ("Failed to read x: "); its kind and errno stay.
inline Error with_prefix(std::string_view prefix, Error error) {
  error.message.insert(0, prefix);
  return error;
}

// The kind an errno stands for: ENOENT and ENOTDIR a missing file, EEXIST one in the way,
// EROFS a read-only file system, anything else Io.
ErrorKind error_kind_of(int errno_value);
// The kind's name as the bridge sends it: "notFound", "vaultNotFound", "alreadyExists",
// "readOnly", "outsideVault", "invalidInput", "io", "noApplication", "portsTaken" ("" for Other).
std::string_view error_kind_name(ErrorKind kind);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  const std::string& error() const { return std::get<1>(state_).message; }
  const Error& failure() const { return std::get<1>(state_); }
  ErrorKind error_kind() const { return failure().kind; }
  Error take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_->message; }
  const Error& failure() const { return *error_; }
  ErrorKind error_kind() const { return error_->kind; }
  Error take_error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace quivet

// Early return of a failed Result from a function that returns a Result.
#define QUIVET_TRY(expr)                                            \
  do {                                                              \
    auto&& quivet_try_result_ = (expr);                             \
    if (!quivet_try_result_) return std::move(quivet_try_result_).take_error(); \
  } while (0)

#define QUIVET_CONCAT_INNER(a, b) a##b
#define QUIVET_CONCAT(a, b) QUIVET_CONCAT_INNER(a, b)
#define QUIVET_ASSIGN_OR_RETURN_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                                  \
  if (!tmp) return std::move(tmp).take_error();       \
  decl = std::move(tmp).value()
// QUIVET_ASSIGN_OR_RETURN(auto x, compute()): binds the value or returns the error.
#define QUIVET_ASSIGN_OR_RETURN(decl, expr) \
  QUIVET_ASSIGN_OR_RETURN_IMPL(QUIVET_CONCAT(quivet_result_, __LINE__), decl, expr)

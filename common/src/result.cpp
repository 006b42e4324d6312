/*
 * Sorts errno values into error kinds and gives kinds their fixed names. An errno without a case
 * of its own becomes Io, including the 0 that os_failure passes for codes of other categories.
 */
#include "quivet/result.hpp"

#include <cerrno>

namespace quivet {

ErrorKind error_kind_of(int errno_value) {
  switch (errno_value) {
    case ENOENT:
    case ENOTDIR: return ErrorKind::NotFound;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EROFS: return ErrorKind::ReadOnly;
    default: return ErrorKind::Io;
  }
}

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "notFound";
    case ErrorKind::VaultNotFound: return "vaultNotFound";
    case ErrorKind::AlreadyExists: return "alreadyExists";
    case ErrorKind::ReadOnly: return "readOnly";
    case ErrorKind::OutsideVault: return "outsideVault";
    case ErrorKind::InvalidInput: return "invalidInput";
    case ErrorKind::Io: return "io";
    case ErrorKind::NoApplication: return "noApplication";
    case ErrorKind::PortsTaken: return "portsTaken";
    case ErrorKind::Other: break;
  }
  // Other has no name, so it yields an empty string.
  return "";
}

}  // namespace quivet

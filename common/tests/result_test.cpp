/*
 * Checks that a failure made from an errno carries its kind and number beside the system's text,
 * and that one made from text alone has the kind Other.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "quivet/os_error.hpp"
#include "quivet/result.hpp"

namespace quivet {
namespace {

// The kind travels beside the text without changing it.
TEST(ErrorKind, FollowsTheErrnoAndLeavesTheTextAlone) {
  // ENOENT and ENOTDIR share one kind, so callers that must tell them apart need os_error. EACCES
  // has no kind of its own here and reads as Io.
  const std::tuple<int, ErrorKind, std::string_view> cases[] = {
      {ENOENT, ErrorKind::NotFound, "notFound"},
      {ENOTDIR, ErrorKind::NotFound, "notFound"},
      {EEXIST, ErrorKind::AlreadyExists, "alreadyExists"},
      {EROFS, ErrorKind::ReadOnly, "readOnly"},
      {EACCES, ErrorKind::Io, "io"},
  };
  for (const auto& [number, kind, name] : cases) {
    Status status = os_failure(number);
    EXPECT_EQ(status.error(), os_error_text(number));
    EXPECT_EQ(status.error_kind(), kind);
    EXPECT_EQ(status.failure().os_error, number);
    EXPECT_EQ(error_kind_name(kind), name);
  }
  // The prefix changes only the text; the kind still comes from the errno.
  Result<int> described = os_failure(ENOENT, "read failed: ");
  EXPECT_EQ(described.error(), "read failed: No such file or directory (os error 2)");
  EXPECT_EQ(described.error_kind(), ErrorKind::NotFound);
  EXPECT_EQ(error_kind_name(ErrorKind::VaultNotFound), "vaultNotFound");
  Status plain = make_error("bad input");
  EXPECT_EQ(plain.error_kind(), ErrorKind::Other);
  EXPECT_EQ(error_kind_name(ErrorKind::Other), "");
}

}  // namespace
}  // namespace quivet

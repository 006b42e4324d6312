/*
 * Checks text passed between processes in memory files. A sealed text can't change after it is
 * made, so SealedText::open demands the seals before it trusts the size and the bytes. A
 * SharedBuffer stays writable on both sides but has a fixed size, and open_prefix reads an answer
 * of a given length from its start. The refusal tests build their files by hand with memory_file,
 * leaving out one condition at a time.
 */
#include "shell/sealed_text.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace quivet {
namespace {

// A memory file holding `text` with the given seals, as a page that does not play by the rules
// might send it.
int memory_file(std::string_view text, int seals) {
  // Without MFD_ALLOW_SEALING the kernel would refuse the seals added below. The text has to be
  // written first, because F_SEAL_WRITE blocks later writes. The caller closes the descriptor.
  int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  if (seals) {
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
  }
  return fd;
}

TEST(SealedText, CarriesTextExactlyAndCannotBeChangedAfterwards) {
  // Holds characters of two, three and four bytes and a NUL in the middle. `sizeof kSample - 1`
  // drops only the terminator, where a plain C string conversion would stop at the inner NUL.
  static const char kSample[] = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 a\0b\n";
  const std::string note = std::string(kSample, sizeof kSample - 1) + std::string(3 << 20, 'x');
  // The empty text is an edge case of its own, because mmap refuses a length of zero.
  for (std::string_view text : {std::string_view(note), std::string_view()}) {
    SCOPED_TRACE(text.size());
    auto fd = seal_text(text);
    ASSERT_TRUE(fd) << fd.error();
    auto sealed = SealedText::open(*fd);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->text(), text);
    // The sender can neither write, grow, shrink nor lift the seals.
    EXPECT_EQ(write(*fd, "y", 1), -1);
    // One byte is a shrink for the long note and a growth for the empty text, so the two rounds
    // cover both directions.
    EXPECT_NE(ftruncate(*fd, 1), 0);
    EXPECT_EQ(mmap(nullptr, 4096, PROT_WRITE, MAP_SHARED, *fd, 0), MAP_FAILED);
    // Adding no seals at all still fails, which shows that the set of seals is itself locked.
    EXPECT_NE(fcntl(*fd, F_ADD_SEALS, 0), 0);
    close(*fd);
  }
}

TEST(SealedText, KeepsOnlyWhatTheWriterWroteWithinItsRoom) {
  // The callback gets 64 bytes of room and returns how many it used, so the text is 5 bytes long,
  // without the unused rest.
  auto fd = seal_text_within(64, [](char* out) -> std::optional<size_t> {
    std::memcpy(out, "short", 5);
    return 5;
  });
  ASSERT_TRUE(fd) << fd.error();
  auto sealed = SealedText::open(*fd);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->text(), "short");
  close(*fd);
  // A writer that gives up yields a failure, not an empty text. So does a length beyond the room:
  // 5 bytes reported for 4.
  EXPECT_FALSE(seal_text_within(64, [](char*) -> std::optional<size_t> { return std::nullopt; }));
  EXPECT_FALSE(seal_text_within(4, [](char*) -> std::optional<size_t> { return 5; }));
}

TEST(SealedText, RefusesFilesThatCouldChangeAreTooLargeOrAreNotUtf8) {
  struct Case {
    const char* name;
    std::string text;
    int seals;
    size_t limit;
    // Only a fragment of the message, searched for in the full error.
    const char* error;
  } cases[] = {
      {"no seals", "text", 0, kLargestSealedText, "not sealed"},
      {"still writable", "text", F_SEAL_GROW | F_SEAL_SHRINK, kLargestSealedText, "not sealed"},
      {"may shrink", "text", F_SEAL_WRITE | F_SEAL_GROW, kLargestSealedText, "not sealed"},
      {"too large", "12345", F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK, 4, "too large"},
      {"broken UTF-8", "caf\xC3", F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK, kLargestSealedText, "UTF-8"},
      {"encoded surrogate", "\xED\xA0\xBD", F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK, kLargestSealedText, "UTF-8"},
  };
  // Each seal matters: without the shrink seal a sender could cut the file under a reader's
  // mapping, and touching the lost pages would kill the reader with SIGBUS. In the text cases, C3
  // opens a two-byte character that never ends, and ED A0 BD encodes the surrogate U+D83D, which
  // UTF-8 forbids.
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    int fd = memory_file(one.text, one.seals);
    auto sealed = SealedText::open(fd, one.limit);
    ASSERT_FALSE(sealed);
    EXPECT_NE(sealed.error().find(one.error), std::string::npos) << sealed.error();
    close(fd);
  }
  // The program's own answers may skip the text check, never the seals.
  int unchecked = memory_file("caf\xC3", F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK);
  EXPECT_TRUE(SealedText::open(unchecked, kLargestSealedText, Utf8Check::Skipped));
  close(unchecked);
  int unsealed = memory_file("text", 0);
  EXPECT_FALSE(SealedText::open(unsealed, kLargestSealedText, Utf8Check::Skipped));
  close(unsealed);
  // Not a memory file at all.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  EXPECT_FALSE(SealedText::open(pipe_ends[0]));
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

// The program's buffer and the extension's mapping of it are the same pages: what one side
// writes the other reads, a shorter text after a longer one included, and neither side can
// pull pages from under the other.
TEST(SharedBuffer, BothSidesSeeOnePagesWhichNeitherCanResize) {
  auto program = SharedBuffer::create(3 << 20);
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program->size(), size_t(3) << 20);
  auto page = SharedBuffer::adopt(program->fd());
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->size(), program->size());
  // The adopting side reports no descriptor of its own; it reaches the pages through its mapping.
  EXPECT_EQ(page->fd(), -1);
  const std::string note = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC " + std::string(2 << 20, 'x');
  std::memcpy(page->data(), note.data(), note.size());
  EXPECT_EQ(std::string_view(program->data(), note.size()), note);
  std::memcpy(program->data(), "short", 5);
  // The buffer still holds the rest of the long note after "short", so the length has to be passed
  // separately; 5 gives exactly the new answer.
  auto answer = SealedText::open_prefix(program->fd(), 5);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text(), "short");
  auto empty = SealedText::open_prefix(program->fd(), 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text(), "");
  // A prefix may exceed neither the file's size nor the limit: here one byte too many, then 5
  // against a limit of 4.
  EXPECT_FALSE(SealedText::open_prefix(program->fd(), program->size() + 1));
  EXPECT_FALSE(SealedText::open_prefix(program->fd(), 5, 4));
  EXPECT_NE(ftruncate(program->fd(), 4096), 0);
  EXPECT_NE(ftruncate(program->fd(), off_t(8) << 20), 0);
  EXPECT_NE(fcntl(program->fd(), F_ADD_SEALS, F_SEAL_WRITE), 0);
  EXPECT_FALSE(SharedBuffer::create(0));
  EXPECT_FALSE(SharedBuffer::create(kLargestSealedText + 1));
}

TEST(SharedBuffer, RefusesFilesThatCouldChangeSizeAreEmptyOrTooLarge) {
  struct Case {
    const char* name;
    std::string text;
    int seals;
    size_t limit;
  } cases[] = {
      {"no seals", "text", 0, kLargestSealedText},
      {"may shrink", "text", F_SEAL_GROW, kLargestSealedText},
      {"may grow", "text", F_SEAL_SHRINK, kLargestSealedText},
      {"empty", "", F_SEAL_GROW | F_SEAL_SHRINK, kLargestSealedText},
      {"too large", "12345", F_SEAL_GROW | F_SEAL_SHRINK, 4},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    int fd = memory_file(one.text, one.seals);
    EXPECT_FALSE(SharedBuffer::adopt(fd, one.limit));
    // The "empty" and "too large" files carry both size seals and are refused by adopt for their
    // length alone, so open_prefix is only expected to fail for the rows that lack a seal.
    if (one.seals != (F_SEAL_GROW | F_SEAL_SHRINK)) {
      EXPECT_FALSE(SealedText::open_prefix(fd, one.text.size()));
    }
    close(fd);
  }
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  EXPECT_FALSE(SharedBuffer::adopt(pipe_ends[0]));
  // Asking for zero bytes doesn't skip the check of what kind of file it is.
  EXPECT_FALSE(SealedText::open_prefix(pipe_ends[0], 0));
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

}  // namespace
}  // namespace quivet

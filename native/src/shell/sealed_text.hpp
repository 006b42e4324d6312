// Large texts between the program and the web process's extension travel as memory files
// (memfd) sealed against every change, handed over beside a message: the receiver maps
// the sender's pages instead of WebKit converting and copying a string of that size on
// each side. Used by both processes, so it needs nothing but the C library.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "quivet/result.hpp"

namespace quivet {

// What a receiver maps at most: a memory file this large is refused, not read.
inline constexpr size_t kLargestSealedText = size_t(1) << 30;

// A new memory file holding `text`, sealed against writing, growing and shrinking: the
// receiver can rely on what it checked staying true. Returns the descriptor, which the
// caller owns.
Result<int> seal_text(std::string_view text);
// The same for a text of at most `room` bytes that `fill` writes, returning its length, or
// nothing when it has no text to give (an error then).
Result<int> seal_text_within(size_t room, const std::function<std::optional<size_t>(char*)>& fill);

// Whether open checks the text is valid UTF-8: always for what the page sends; the web
// process may skip it for the program's answers, which the program checked before sealing
// (the web process is the program's to command anyway).
enum class Utf8Check { Required, Skipped };

// A received memory file, mapped read-only. Open refuses a descriptor that is not sealed
// against writing, growing and shrinking (its pages could change or vanish while read),
// is larger than `limit`, or does not hold valid UTF-8. The descriptor stays the caller's.
class SealedText {
 public:
  static Result<SealedText> open(int fd, size_t limit = kLargestSealedText, Utf8Check check = Utf8Check::Required);
  SealedText(SealedText&& other) noexcept;
  SealedText& operator=(SealedText&& other) noexcept;
  SealedText(const SealedText&) = delete;
  SealedText& operator=(const SealedText&) = delete;
  ~SealedText();

  // The first `length` bytes of a shared buffer (SharedBuffer) from the program, mapped
  // read-only: the file need only be sealed against growing and shrinking, so nothing is
  // checked in what it holds, which may change meanwhile. For the web process reading the
  // program's answers only.
  static Result<SealedText> open_prefix(int fd, size_t length, size_t limit = kLargestSealedText);

  std::string_view text() const { return {data_, size_}; }

 private:
  SealedText(const char* data, size_t size, size_t mapped) : data_(data), size_(size), mapped_(mapped) {}
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

// A memory file written again for each large text instead of a new sealed one: mapped once
// on each side, so no fresh pages are put under every text, which on this kind of machine
// costs more than copying the text. Sealed against growing and shrinking only (neither side
// can pull pages from under the other's mapping), so both sides may write it: whoever reads
// what the other wrote copies it out before checking it, and the two agree by message when
// it may be written again.
class SharedBuffer {
 public:
  // A new buffer of `size` bytes (1 to kLargestSealedText), mapped read-write.
  static Result<SharedBuffer> create(size_t size);
  // One received from the program: refused unless sealed against growing and shrinking and
  // at most `limit` bytes. The descriptor stays the caller's.
  static Result<SharedBuffer> adopt(int fd, size_t limit = kLargestSealedText);
  SharedBuffer(SharedBuffer&& other) noexcept;
  SharedBuffer& operator=(SharedBuffer&& other) noexcept;
  SharedBuffer(const SharedBuffer&) = delete;
  SharedBuffer& operator=(const SharedBuffer&) = delete;
  ~SharedBuffer();

  char* data() const { return data_; }
  size_t size() const { return size_; }
  // The buffer's own descriptor (created ones only, else -1), for handing it over.
  int fd() const { return fd_; }

 private:
  SharedBuffer(char* data, size_t size, int fd) : data_(data), size_(size), fd_(fd) {}
  void release();
  char* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
};

}  // namespace quivet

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

  std::string_view text() const { return {data_, size_}; }

 private:
  SealedText(const char* data, size_t size) : data_(data), size_(size) {}
  const char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace quivet

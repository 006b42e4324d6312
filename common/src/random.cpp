/*
 * Makes random UUIDs and hex strings from the kernel's random source; both fill a byte buffer
 * through fill_random, which ends the process rather than return without random bytes.
 */
#include "quivet/random.hpp"

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <sys/random.h>
#include <vector>

#include <fmt/format.h>

namespace quivet {

namespace {
void fill_random(uint8_t* data, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    // May deliver fewer bytes than asked, so the loop goes on from filled.
    ssize_t got = ::getrandom(data + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without a random source no identifier or token can be made safely.
      std::terminate();
    }
    filled += static_cast<size_t>(got);
  }
}
}  // namespace

std::string uuid_v4() {
  uint8_t b[16];
  fill_random(b, sizeof b);
  // Version 4 and the variant bits are fixed: 0xFF becomes 0x4F here and 0xBF below.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                     b[14], b[15]);
}

std::string random_hex(size_t count) {
  std::vector<uint8_t> bytes(count);
  fill_random(bytes.data(), count);
  std::string out;
  out.reserve(count * 2);
  for (uint8_t byte : bytes) out += fmt::format("{:02x}", byte);
  return out;
}

}  // namespace quivet

// Minisign signatures (Ed25519 over the BLAKE2b-512 hash of the file, or over the file
// itself for the legacy form), checked with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quivet/result.hpp"

namespace quivet::updater {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
};

// Accepts the key as the configuration carries it (standard Base64 of the two-line key
// file), the key file's text itself, or its bare Base64 key line.
Result<MinisignKey> parse_minisign_key(std::string_view text);

// Checks `signature` (the .sig file's text, or its Base64 wrapping) over `data`,
// including the global signature over the trusted comment. Answers the trusted comment.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view data, std::string_view signature);

}  // namespace quivet::updater

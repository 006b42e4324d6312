/*
 * Parses minisign public keys and checks signatures against them with libsodium. Both entry points
 * reduce their input to plain file text, cut it into lines and decode the Base64 line holding a
 * fixed-size binary record. The key id in that record tells a signature by another key from one
 * that does not match. The data is verified first, then the trusted comment, which is handed back
 * only when both checks hold.
 */
#include "updater/minisign.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

namespace quivet::updater {

namespace {

std::optional<std::vector<uint8_t>> from_base64(std::string_view text) {
  // An empty text decodes to nothing; libsodium must never be handed a null buffer.
  if (text.empty()) return std::vector<uint8_t>{};
  // Base64 decodes to fewer bytes than it has characters, so the text's own size is always enough
  // room.
  std::vector<uint8_t> out(text.size());
  size_t length = 0;
  // With no characters to ignore and no end pointer, libsodium fails unless it consumes the whole
  // text, so a line break in the middle is an error.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// The lines are views, so the text's owner must outlive them. A final line feed adds no empty
// line, but an empty line in the middle is kept and counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space belongs to the prefix: what follows it must be exactly the bytes the global signature
// covers.
constexpr std::string_view kTrusted = "trusted comment: ";

// A file's text when it already reads as one, otherwise the text its Base64 wraps.
std::optional<std::string> unwrap(std::string_view text) {
  text = trim(text);
  if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  auto bytes = from_base64(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Reads 64 bytes at `signature` without knowing its length, so callers check the decoded size
// first.
bool verify(const MinisignKey& key, const uint8_t* signature, const uint8_t* message, size_t length) {
  return crypto_sign_verify_detached(signature, message, length, key.public_key.data()) == 0;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  if (sodium_init() < 0) return make_error("libsodium could not start");
  text = trim(text);
  std::string key_line(text);
  // A bare key line is 42 bytes, or 42 / 3 * 4 = 56 characters; longer text is taken as a whole
  // key file, wrapped in Base64.
  if (text.substr(0, kUntrusted.size()) == kUntrusted || text.size() > 56) {
    auto file = unwrap(text);
    if (!file) return make_error("the update public key is not valid Base64");
    auto lines = lines_of(trim(*file));
    if (lines.size() != 2) return make_error("the update public key is not a minisign public key");
    key_line = std::string(trim(lines[1]));
  }
  auto bytes = from_base64(key_line);
  // The record is 2 algorithm bytes, 8 key id bytes and 32 key bytes. The size test comes first
  // because the indexing and the copies rely on it.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return make_error("the update public key is not a minisign public key");
  MinisignKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.public_key.data(), bytes->data() + 10, 32);
  return key;
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view data, std::string_view signature) {
  if (sodium_init() < 0) return make_error("libsodium could not start");
  auto file = unwrap(signature);
  if (!file) return make_error("the update signature is not valid Base64");
  auto lines = lines_of(trim(*file));
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    return make_error("the update signature is not a minisign signature");
  auto sig = from_base64(trim(lines[1]));
  // 2 algorithm bytes, 8 key id bytes and a 64-byte signature make 74.
  if (!sig || sig->size() != 74) return make_error("the update signature is not a minisign signature");
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return make_error("the update was signed with another key");

  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  bool valid = false;
  // The second letter's case picks the form: "ED" signs the 64-byte BLAKE2b hash of the data, "Ed"
  // the data itself.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    valid = verify(key, sig->data() + 10, hash, sizeof hash);
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    valid = verify(key, sig->data() + 10, bytes, data.size());
  } else {
    return make_error("the update signature uses an unknown algorithm");
  }
  if (!valid) return make_error("the update signature does not match the package");

  std::string trusted(lines[2].substr(kTrusted.size()));
  auto global = from_base64(trim(lines[3]));
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this one signature.
  std::vector<uint8_t> signed_part(sig->begin() + 10, sig->end());
  signed_part.insert(signed_part.end(), trusted.begin(), trusted.end());
  if (!global || global->size() != 64 || !verify(key, global->data(), signed_part.data(), signed_part.size()))
    return make_error("the update signature's trusted comment does not match");
  return trusted;
}

}  // namespace quivet::updater

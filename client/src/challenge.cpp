/*
 * Makes a random nonce in hex, checks the form of one, and computes a proof over nonce and port
 * keyed with the token. Checking an answer means recomputing that proof from the same inputs.
 */
#include "quivet_client/challenge.hpp"

#include <sodium.h>

#include "quivet/random.hpp"

namespace quivet::client {

std::string challenge_nonce() { return random_hex(kChallengeNonceBytes); }

bool is_challenge_nonce(std::string_view text) {
  if (text.size() != 2 * kChallengeNonceBytes) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string challenge_proof(std::string_view token, std::string_view nonce, uint16_t port) {
  // A nonce ending in ab12 with port 8080 gives a message ending in ab12:8080, so a proof made for
  // one port does not match another.
  std::string message = std::string(nonce) + ":" + std::to_string(port);
  crypto_auth_hmacsha256_state state;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_auth_hmacsha256_final(&state, mac);
  // The state is derived from the token, so it is wiped before the stack is reused.
  sodium_memzero(&state, sizeof state);
  char hex[2 * crypto_auth_hmacsha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return std::string(hex, 2 * crypto_auth_hmacsha256_BYTES);
}

bool challenge_proof_matches(std::string_view answer, std::string_view token, std::string_view nonce,
                             uint16_t port) {
  std::string expected = challenge_proof(token, nonce, port);
  // The length of a proof is no secret; only its bytes are compared in constant time.
  if (answer.size() != expected.size()) return false;
  return sodium_memcmp(answer.data(), expected.data(), expected.size()) == 0;
}

}  // namespace quivet::client

// How a client learns that the listener on the announced port holds the token before it
// sends the token there: it asks GET /v1/challenge?nonce=<64 hex digits> without the
// token, and only the holder of the token can answer with the right proof. The proof
// covers the port as well, so a listener on a stale port cannot pass on the question to
// the real server on another port and hand its answer back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quivet::client {

inline constexpr std::string_view kChallengePath = "/v1/challenge";
inline constexpr size_t kChallengeNonceBytes = 32;

// kChallengeNonceBytes from the system's random source, as lower-case hexadecimal.
std::string challenge_nonce();

// Exactly 64 hexadecimal digits, in either case.
bool is_challenge_nonce(std::string_view text);

// HMAC-SHA256 keyed by the token's bytes of "<nonce>:<port in decimal>", as 64
// lower-case hexadecimal digits.
std::string challenge_proof(std::string_view token, std::string_view nonce, uint16_t port);

// Whether `answer` is the proof, compared without an early exit.
bool challenge_proof_matches(std::string_view answer, std::string_view token, std::string_view nonce,
                             uint16_t port);

}  // namespace quivet::client

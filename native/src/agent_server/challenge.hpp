// GET /v1/challenge?nonce=<64 hex digits>: the one route asked without the token. The
// server proves that it holds the token, so that a client sends the token only to it and
// never to a process that took the port of an application that is gone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent_server/http.hpp"

namespace quivet::agent_server {

// The route for a server on `port` holding `token`: 200 with the proof as a JSON string,
// 400 for a missing or malformed nonce.
Route challenge_route(std::string token, uint16_t port);

}  // namespace quivet::agent_server

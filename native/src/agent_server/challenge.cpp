/*
 * Builds the route that answers a caller's nonce with a proof computed from the token, the nonce
 * and the port, its handler owning a copy of the token and refusing a repeated, missing or
 * malformed nonce before it computes anything.
 */
#include "agent_server/challenge.hpp"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent_server/api.hpp"
#include "agent_server/routes.hpp"
#include "quivet_client/challenge.hpp"

namespace quivet::agent_server {

Route challenge_route(std::string token, uint16_t port) {
  auto handle = [token = std::move(token), port](HttpRequest request, Respond respond) {
    std::optional<std::string> nonce;
    for (auto& [key, value] : parse_form(request.query)) {
      if (key != "nonce") continue;
      // `nonce=a&nonce=b` is refused here, before the form of either value is looked at, so
      // neither silently wins.
      if (nonce) return respond(plain_text(400, "Failed to deserialize query string: duplicate field `nonce`"));
      nonce = std::move(value);
    }
    if (!nonce) return respond(plain_text(400, "Failed to deserialize query string: missing field `nonce`"));
    // A fixed form keeps the server from signing whatever a caller would like signed.
    if (!quivet::client::is_challenge_nonce(*nonce))
      return respond(plain_text(400, "nonce must be 64 hexadecimal digits"));
    respond(api_response(nlohmann::json(quivet::client::challenge_proof(token, *nonce, port))));
  };
  return Route{std::string(quivet::client::kChallengePath), false, std::move(handle), /*token_free=*/true};
}

}  // namespace quivet::agent_server

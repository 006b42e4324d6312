/*
 * Turns failures and text results into JSON strings and passes them to the channel's send
 * functions.
 */
#include "command_call/command_call.hpp"

#include <nlohmann/json.hpp>

#include "quivet/json_writer.hpp"
namespace quivet {

void ReplyChannel::reject(const std::string& message) {
  settle(false, json::compact(nlohmann::json(message)));
}

void ReplyChannel::send_text(std::string text) { send(true, json::compact_string(text)); }

void ReplyChannel::reject(const Error& error) {
  if (error.kind == ErrorKind::Other) return reject(error.message);
  // This path skips settle, so it claims the one reply itself.
  if (used_.exchange(true)) return;
  send_failure(json::compact(nlohmann::json(error.message)), error.kind);
}

}  // namespace quivet

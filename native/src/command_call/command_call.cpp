#include "command_call/command_call.hpp"

#include <nlohmann/json.hpp>

namespace quivet {

void ReplyChannel::reject(const std::string& message) {
  settle(false, nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace quivet

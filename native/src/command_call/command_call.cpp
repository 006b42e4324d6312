#include "command_call/command_call.hpp"

#include <nlohmann/json.hpp>

#include "quivet/json_writer.hpp"
namespace quivet {

void ReplyChannel::reject(const std::string& message) {
  settle(false, json::compact(nlohmann::json(message)));
}

}  // namespace quivet

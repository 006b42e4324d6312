/*
 * Reads single arguments out of a command call and turns results into JSON text for the reply. A
 * required argument goes through member and then a converter; a missing key or refused value comes
 * back through argument_error. Optional text follows the same path but ends in an empty optional
 * when the value is absent or null. The calling window comes from the call itself, not from its
 * payload.
 */
#include "command_call/args.hpp"

#include <fmt/format.h>

#include "quivet/json_writer.hpp"

namespace quivet::args {

namespace {
const json::Decoder kArgumentDecoder(json::Decoder::Positions::Omit);

std::string missing_key(const CommandCall& call, std::string_view key) {
  return fmt::format("command {} missing required key {}", call.name, key);
}

// An explicit null is handed to the converter, not treated as missing. An error from member is
// returned as it is, since it already names the key and command.
template <class T, class Convert>
Result<T> take_required(const CommandCall& call, std::string_view key, Convert convert) {
  QUIVET_ASSIGN_OR_RETURN(const json::Value* value, member(call, key));
  if (!value) return argument_error(call, key, missing_key(call, key));
  auto converted = convert(*value);
  if (!converted) return argument_error(call, key, converted.error());
  return std::move(converted).value();
}
}  // namespace

Error argument_error(const CommandCall& call, std::string_view key, const std::string& reason) {
  return make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, call.name, reason));
}

Result<const json::Value*> member(const CommandCall& call, std::string_view key) {
  // This must come first, because std::get below throws when the variant holds bytes.
  if (std::holds_alternative<std::vector<uint8_t>>(call.payload))
    return argument_error(call, key,
                          fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                      call.name, key));
  const auto& payload = std::get<json::Value>(call.payload);
  // Null stands for absent, so a payload such as 5 or null reads like an object without the key.
  if (!payload.is_object()) return static_cast<const json::Value*>(nullptr);
  // The first member wins when a key is repeated, as the page never sends one twice.
  return payload.find(key);
}

Result<std::string> take_text(const CommandCall& call, std::string_view key) {
  return take_required<std::string>(call, key, [](const json::Value& v) { return kArgumentDecoder.string(v); });
}

Result<std::optional<std::string>> take_optional_text(const CommandCall& call, std::string_view key) {
  QUIVET_ASSIGN_OR_RETURN(const json::Value* value, member(call, key));
  if (!value || value->is_null()) return std::optional<std::string>();
  auto text = kArgumentDecoder.string(*value);
  if (!text) return argument_error(call, key, text.error());
  return std::optional<std::string>(std::move(text).value());
}

Result<bool> take_boolean(const CommandCall& call, std::string_view key) {
  return take_required<bool>(call, key, [](const json::Value& v) { return kArgumentDecoder.boolean(v); });
}

Result<uint64_t> take_u64(const CommandCall& call, std::string_view key) {
  return take_required<uint64_t>(call, key, [](const json::Value& v) { return kArgumentDecoder.u64(v); });
}

Result<std::vector<std::string>> take_texts(const CommandCall& call, std::string_view key) {
  return take_required<std::vector<std::string>>(call, key,
                                                 [](const json::Value& v) { return kArgumentDecoder.strings(v); });
}

// The pointer is borrowed from call.view, so it must not outlive the last shared_ptr to that view.
// A call without a window fails with the same text as one whose view shares its window.
Result<CallingView*> take_calling_window(const CommandCall& call) {
  if (!call.view || !call.view->is_window_view())
    return make_error("current webview is not a webview window: its window holds more than this webview");
  return call.view.get();
}

std::string encode(std::nullptr_t) { return "null"; }
std::string encode(const std::string& text) { return json::compact_string(text); }
std::string encode(bool flag) { return flag ? "true" : "false"; }
std::string encode(uint64_t number) { return std::to_string(number); }
std::string encode(const std::vector<std::string>& texts) { return json::compact(nlohmann::json(texts)); }
// No text gives the bare word null, while the text null gives "null" in quotes, so the page can
// tell them apart.
std::string encode(const std::optional<std::string>& text) { return text ? json::compact(nlohmann::json(*text)) : "null"; }
std::string encode(const nlohmann::json& value) { return json::compact(value); }
std::string encode(const nlohmann::ordered_json& value) {
  return json::compact(value);
}

}  // namespace quivet::args

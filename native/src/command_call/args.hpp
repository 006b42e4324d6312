// Command wrappers: take each of a body's parameters from the call in order (host
// values and JSON arguments by key), stop at the first failure with its exact text,
// run the body, and encode its outcome as the one reply.
//
// Rules, in the order they apply to one sent argument:
//  1. A raw byte payload fails every sent argument, optional ones too.
//  2. A payload that is not an object, or has no member with the exact key, fails a
//     required argument ("command C missing required key K"); an optional one is none.
//  3. null gives none for an optional argument.
//  4. The member is converted by its type; a refusal carries the reader's reason.
//  5. Every failure reaches the page as "invalid args `K` for command `C`: <reason>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/app.hpp"
#include "command_call/command_call.hpp"
#include "runtime/task_runtime.hpp"
#include "quivet/strict_json.hpp"

namespace quivet::args {

// The member for `key`, nullptr when absent; a byte payload is an error.
Result<const json::Value*> member(const CommandCall& call, std::string_view key);
Error argument_error(const CommandCall& call, std::string_view key, const std::string& reason);

Result<std::string> take_text(const CommandCall& call, std::string_view key);
Result<std::optional<std::string>> take_optional_text(const CommandCall& call, std::string_view key);
Result<bool> take_boolean(const CommandCall& call, std::string_view key);
Result<uint64_t> take_u64(const CommandCall& call, std::string_view key);
Result<std::vector<std::string>> take_texts(const CommandCall& call, std::string_view key);

// A record argument read by its owner's reader (messages without positions).
template <class T>
using RecordReader = Result<T> (*)(const json::Decoder&, const json::Value&);

template <class T>
Result<T> take_record(const CommandCall& call, std::string_view key, RecordReader<T> reader) {
  QUIVET_ASSIGN_OR_RETURN(const json::Value* value, member(call, key));
  if (!value) return argument_error(call, key, "command " + call.name + " missing required key " + std::string(key));
  auto decoded = reader(json::Decoder(json::Decoder::Positions::Omit), *value);
  if (!decoded) return argument_error(call, key, decoded.error());
  return std::move(decoded).value();
}

template <class T>
Result<std::optional<T>> take_optional_record(const CommandCall& call, std::string_view key, RecordReader<T> reader) {
  QUIVET_ASSIGN_OR_RETURN(const json::Value* value, member(call, key));
  if (!value || value->is_null()) return std::optional<T>();
  auto decoded = reader(json::Decoder(json::Decoder::Positions::Omit), *value);
  if (!decoded) return argument_error(call, key, decoded.error());
  return std::optional<T>(std::move(decoded).value());
}

// Takers: callables (const CommandCall&) -> Result<T>, one per body parameter.
inline auto text(std::string_view key) {
  return [key](const CommandCall& call) { return take_text(call, key); };
}
inline auto optional_text(std::string_view key) {
  return [key](const CommandCall& call) { return take_optional_text(call, key); };
}
inline auto boolean(std::string_view key) {
  return [key](const CommandCall& call) { return take_boolean(call, key); };
}
inline auto u64(std::string_view key) {
  return [key](const CommandCall& call) { return take_u64(call, key); };
}
inline auto texts(std::string_view key) {
  return [key](const CommandCall& call) { return take_texts(call, key); };
}
template <class T>
auto record(std::string_view key, RecordReader<T> reader) {
  return [key, reader](const CommandCall& call) { return take_record<T>(call, key, reader); };
}
template <class T>
auto optional_record(std::string_view key, RecordReader<T> reader) {
  return [key, reader](const CommandCall& call) { return take_optional_record<T>(call, key, reader); };
}
inline auto app() {
  return [](const CommandCall& call) -> Result<App*> { return call.app; };
}
// A managed state by type; the failure names the key and the command.
template <class S>
auto state(std::string_view key) {
  return [key](const CommandCall& call) -> Result<S*> {
    if (S* found = call.app->states().get<S>()) return found;
    return make_error("state not managed for field `" + std::string(key) + "` on command `" + call.name +
                      "`. You must call `.manage()` before using this command");
  };
}
// The calling window as a window with a single web view.
Result<CallingView*> take_calling_window(const CommandCall& call);
inline auto calling_window() {
  return [](const CommandCall& call) { return take_calling_window(call); };
}

template <class Taker>
using taken_t = typename std::invoke_result_t<const Taker&, const CommandCall&>;

template <class R>
struct result_value;
template <class T>
struct result_value<Result<T>> {
  using type = T;
};

// Takes every parameter in order; the first failure is the outcome.
template <class... Takers>
auto take_all(const CommandCall& call, const Takers&... takers)
    -> Result<std::tuple<typename result_value<taken_t<Takers>>::type...>> {
  std::optional<Error> failure;
  auto take_one = [&](const auto& taker) {
    using T = typename result_value<std::invoke_result_t<decltype(taker), const CommandCall&>>::type;
    std::optional<T> out;
    if (failure) return out;
    auto taken = taker(call);
    if (!taken) failure = std::move(taken).take_error();
    else out.emplace(std::move(taken).value());
    return out;
  };
  (void)take_one;  // unused by commands without parameters
  // A braced list evaluates its elements left to right, so parameters are taken in order.
  std::tuple<std::optional<typename result_value<taken_t<Takers>>::type>...> parts{take_one(takers)...};
  if (failure) return std::move(*failure);
  return std::apply(
      [](auto&&... part) {
        return std::tuple<typename result_value<taken_t<Takers>>::type...>(std::move(*part)...);
      },
      std::move(parts));
}

// Reply encoding: compact JSON of the result.
std::string encode(std::nullptr_t);
std::string encode(const std::string& text);
std::string encode(bool flag);
std::string encode(uint64_t number);
std::string encode(const std::vector<std::string>& texts);
std::string encode(const std::optional<std::string>& text);
std::string encode(const nlohmann::json& value);
std::string encode(const nlohmann::ordered_json& value);

// Sends a body's outcome: a Status (null on success), a Result<T>, or a plain value.
template <class Outcome>
void send_outcome(ReplyChannel& reply, Outcome&& outcome) {
  using O = std::decay_t<Outcome>;
  if constexpr (std::is_same_v<O, Status>) {
    if (!outcome) return reply.reject(outcome.failure());
    reply.resolve("null");
  } else if constexpr (requires { typename result_value<O>::type; }) {
    if (!outcome) return reply.reject(outcome.failure());
    if constexpr (std::is_same_v<typename result_value<O>::type, std::string>)
      reply.resolve_text(std::move(outcome.value()));
    else
      reply.resolve(encode(outcome.value()));
  } else {
    reply.resolve(encode(outcome));
  }
}

// A command run at once on the calling thread.
template <class Body, class... Takers>
void run_now(CommandCall& call, Body&& body, const Takers&... takers) {
  auto taken = take_all(call, takers...);
  if (!taken) return call.reply->reject(taken.error());
  if constexpr (std::is_void_v<decltype(std::apply(body, std::move(taken).value()))>) {
    std::apply(body, std::move(taken).value());
    call.reply->resolve("null");
  } else {
    send_outcome(*call.reply, std::apply(body, std::move(taken).value()));
  }
}

// A command run as a detached task: parameters are taken inside the task.
template <class Body, class... Takers>
void run_in_task(CommandCall&& call, Body body, Takers... takers) {
  App& app = *call.app;
  app.runtime().spawn([call = std::move(call), body = std::move(body), takers...]() mutable {
    run_now(call, body, takers...);
  });
}

// A command whose work runs on the blocking pool; a failure of the job itself is
// reported as `failure_prefix` followed by the task error.
template <class Body, class... Takers>
void run_in_pool(CommandCall&& call, std::string failure_prefix, Body body, Takers... takers) {
  App& app = *call.app;
  app.runtime().spawn([call = std::move(call), failure_prefix = std::move(failure_prefix), body = std::move(body),
                       takers...]() mutable {
    auto taken = take_all(call, takers...);
    if (!taken) return call.reply->reject(taken.error());
    auto reply = call.reply;
    auto outcome = std::make_shared<std::optional<std::string>>();  // JSON on success
    auto error = std::make_shared<std::optional<std::string>>();
    auto error_kind = std::make_shared<ErrorKind>(ErrorKind::Other);
    call.app->runtime().spawn_blocking(
        [body = std::move(body), values = std::move(taken).value(), outcome, error, error_kind]() mutable {
          struct Capture : ReplyChannel {
            std::optional<std::string>* ok;
            std::optional<std::string>* failed;
            ErrorKind* failed_kind;
            void send(bool success, std::string json) override {
              if (success) *ok = std::move(json);
              else *failed = std::move(json);
            }
            void send_failure(std::string json, ErrorKind kind) override {
              *failed = std::move(json);
              *failed_kind = kind;
            }
          } capture;
          capture.ok = outcome.get();
          capture.failed = error.get();
          capture.failed_kind = error_kind.get();
          if constexpr (std::is_void_v<decltype(std::apply(body, std::move(values)))>) {
            std::apply(body, std::move(values));
            capture.resolve("null");
          } else {
            send_outcome(capture, std::apply(body, std::move(values)));
          }
        },
        [reply, outcome, error, error_kind, failure_prefix](const std::string* task_error) {
          if (task_error) return reply->reject(failure_prefix + *task_error);
          if (*outcome) return reply->resolve(std::move(**outcome));
          // The body's own error text, already a JSON string: pass it through unchanged.
          auto parsed = nlohmann::json::parse(**error, nullptr, false);
          reply->reject(make_error(*error_kind, parsed.is_string() ? parsed.get<std::string>() : **error));
        });
  });
}

}  // namespace quivet::args

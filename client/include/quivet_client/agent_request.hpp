// What each agent subcommand asks of the running application: the flag scan, the
// per-subcommand checks with their usage messages, and the request they build.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quivet::client {

struct AgentFlags {
  std::optional<std::string> vault;
  bool case_sensitive = false;
  bool whole_word = false;
  bool regex = false;
  bool force = false;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct GetRequest {
  std::string path;
  QueryPairs query;
  bool operator==(const GetRequest&) const = default;
};

struct WriteRequest {
  std::string op;
  std::optional<std::string> vault;
  std::optional<std::string> path;
  bool force = false;
  bool operator==(const WriteRequest&) const = default;
};

using AgentRequest = std::variant<GetRequest, WriteRequest>;

// A built request, or the usage message that ends the command with exit code 2.
struct UsageMessage {
  std::string text;
};
using BuildOutcome = std::variant<AgentRequest, UsageMessage>;

// The arguments without any "--json" (accepted anywhere, no effect).
std::vector<std::string> strip_json_flags(const std::vector<std::string>& args);

// `args` as strip_json_flags returns them.
BuildOutcome build_agent_request(const std::string& name, const std::vector<std::string>& args);

// "usage: <name> takes no flags" when any flag was given.
std::optional<std::string> check_no_flags(const std::string& name, const AgentFlags& flags);

// application/x-www-form-urlencoded: letters, digits and *-._ unchanged, a space as
// "+", every other byte as %XX (upper case); pairs joined with "&".
std::string form_urlencode(const QueryPairs& pairs);
// The path followed by "?" and the encoded query; no "?" for an empty query.
std::string request_target(const GetRequest& request);

// The compact JSON body of a write: content, force, op, path, vault in that order;
// path and vault are null when absent.
std::string write_body_json(const WriteRequest& request, const std::string& content);

}  // namespace quivet::client

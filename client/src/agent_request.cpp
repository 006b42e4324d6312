/*
 * Turns a subcommand and its arguments into a request, or into the usage message that refuses
 * them, and encodes requests for the wire. Flags and positionals are separated first, then the
 * subcommand's branch checks which flags it accepts and how many positionals it needs. Reads
 * become a path with query pairs, which request_target joins into a URL target; writes become a
 * record that write_body_json combines with the content. Nothing here does I/O or keeps state
 * between calls.
 */
#include "quivet_client/agent_request.hpp"

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quivet/json_writer.hpp"

namespace quivet::client {

namespace {

struct Scan {
  AgentFlags flags;
  std::vector<std::string> positionals;
};

// Flags may stand before, between or after positionals, whose order is kept. The first bad flag
// ends the scan, and a repeated --vault keeps the last value.
std::variant<Scan, UsageMessage> scan_flags(const std::vector<std::string>& args) {
  Scan scan;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--case-sensitive") {
      scan.flags.case_sensitive = true;
    } else if (arg == "--whole-word") {
      scan.flags.whole_word = true;
    } else if (arg == "--regex") {
      scan.flags.regex = true;
    } else if (arg == "--force") {
      scan.flags.force = true;
    } else if (arg == "--vault") {
      // The next argument is the value whatever it looks like, so a vault named
      // "--regex" can still be given.
      if (i + 1 >= args.size()) return UsageMessage{"usage: --vault requires a value"};
      // Advancing the index here consumes the value, so the loop doesn't see it again as a flag or
      // positional.
      scan.flags.vault = args[++i];
    } else if (arg.size() >= 2 && arg.starts_with("--")) {
      // A bare "--" and the joined form "--vault=Work" are refused here too, while "-" and "-x"
      // pass as positionals.
      return UsageMessage{"usage: unknown flag " + arg};
    } else {
      scan.positionals.push_back(arg);
    }
  }
  return scan;
}

// Leaves out force, which the write subcommands accept; callers that refuse it test it separately.
bool any_search_flag(const AgentFlags& flags) {
  return flags.vault.has_value() || flags.case_sensitive || flags.whole_word || flags.regex;
}

}  // namespace

// Must run before build_agent_request, whose scan would refuse "--json" as an unknown flag.
std::vector<std::string> strip_json_flags(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const auto& arg : args)
    if (arg != "--json") kept.push_back(arg);
  return kept;
}

std::optional<std::string> check_no_flags(const std::string& name, const AgentFlags& flags) {
  if (any_search_flag(flags) || flags.force) return "usage: " + name + " takes no flags";
  return std::nullopt;
}

BuildOutcome build_agent_request(const std::string& name, const std::vector<std::string>& args) {
  auto scanned = scan_flags(args);
  if (auto* usage = std::get_if<UsageMessage>(&scanned)) return *usage;
  const Scan& scan = std::get<Scan>(scanned);
  const AgentFlags& flags = scan.flags;
  const auto& positionals = scan.positionals;
  auto usage = [](std::string text) -> BuildOutcome { return UsageMessage{std::move(text)}; };

  // These words double as the last segment of their endpoint. "active" has its own branch because
  // its endpoint is active-note.
  static constexpr std::array<std::string_view, 6> kPlainGets = {"ping", "info", "tabs", "vaults", "recent",
                                                                  "selection"};
  for (auto word : kPlainGets) {
    if (name != word) continue;
    if (auto message = check_no_flags(name, flags)) return usage(*message);
    if (!positionals.empty()) return usage("usage: " + name + " takes no arguments");
    return AgentRequest{GetRequest{"/v1/" + name, {}}};
  }
  if (name == "active") {
    if (auto message = check_no_flags(name, flags)) return usage(*message);
    if (!positionals.empty()) return usage("usage: active takes no arguments");
    return AgentRequest{GetRequest{"/v1/active-note", {}}};
  }
  if (name == "notes") {
    if (auto message = check_no_flags(name, flags)) return usage(*message);
    if (positionals.size() != 1) return usage("usage: notes <vault>");
    return AgentRequest{GetRequest{"/v1/notes", {{"vault", positionals[0]}}}};
  }
  if (name == "read" || name == "outline") {
    if (auto message = check_no_flags(name, flags)) return usage(*message);
    if (positionals.size() != 2) return usage("usage: " + name + " <vault> <path>");
    return AgentRequest{GetRequest{"/v1/" + name, {{"vault", positionals[0]}, {"path", positionals[1]}}}};
  }
  if (name == "search") {
    if (flags.force) return usage("usage: search does not take --force");
    if (positionals.size() != 1)
      return usage("usage: search <query> [--vault v] [--case-sensitive] [--whole-word] [--regex]");
    // Switches that were not given are left out rather than sent as false: "a b" with --regex
    // gives q=a+b&regex=true.
    QueryPairs query = {{"q", positionals[0]}};
    if (flags.vault) query.emplace_back("vault", *flags.vault);
    if (flags.case_sensitive) query.emplace_back("caseSensitive", "true");
    if (flags.whole_word) query.emplace_back("wholeWord", "true");
    if (flags.regex) query.emplace_back("regex", "true");
    return AgentRequest{GetRequest{"/v1/search", std::move(query)}};
  }
  if (name == "create" || name == "update" || name == "append") {
    if (any_search_flag(flags)) return usage("usage: " + name + " takes no such flags");
    if (positionals.size() != 2) return usage("usage: " + name + " <vault> <path>");
    // The fields are filled by position: op, vault, path, force. Vault and path have the same
    // type, so swapping them would still compile.
    return AgentRequest{WriteRequest{name, positionals[0], positionals[1], flags.force}};
  }
  if (name == "edit-active") {
    if (any_search_flag(flags)) return usage("usage: edit-active takes no such flags");
    if (!positionals.empty()) return usage("usage: edit-active [--force]");
    return AgentRequest{WriteRequest{name, std::nullopt, std::nullopt, flags.force}};
  }
  // Reached only after the flag scan, so an unknown flag is reported before an unknown subcommand.
  return usage("usage: unknown subcommand " + name);
}

std::string form_urlencode(const QueryPairs& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view text) {
    for (char c : text) {
      // Where char is signed, a byte above 0x7F would be negative and the shift below would index
      // outside kHex. As unsigned, 0xC3 splits into 12 and 3 and becomes %C3.
      auto byte = static_cast<unsigned char>(c);
      bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                   byte == '*' || byte == '-' || byte == '.' || byte == '_';
      if (plain) {
        out += c;
      } else if (byte == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
      }
    }
  };
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    encode(out, pairs[i].first);
    out += '=';
    encode(out, pairs[i].second);
  }
  return out;
}

std::string request_target(const GetRequest& request) {
  if (request.query.empty()) return request.path;
  return request.path + "?" + form_urlencode(request.query);
}

// Each inner list is a pair starting with a string, which makes the library build an object rather
// than an array. Both arms of the conditionals are wrapped as json because they need a common
// type; an absent value thus becomes null, distinct from an empty string.
std::string write_body_json(const WriteRequest& request, const std::string& content) {
  // Sorted keys give the order content, force, op, path, vault.
  nlohmann::json body = {
      {"content", content},
      {"force", request.force},
      {"op", request.op},
      {"path", request.path ? nlohmann::json(*request.path) : nlohmann::json(nullptr)},
      {"vault", request.vault ? nlohmann::json(*request.vault) : nlohmann::json(nullptr)},
  };
  // Arguments that are not UTF-8 travel with U+FFFD in place of the bad bytes rather
  // than ending the program.
  return json::compact(body);
}

}  // namespace quivet::client

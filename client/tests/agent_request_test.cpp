/*
 * Checks how command-line arguments become either a request or a usage message, and how requests
 * are then serialised. The two helpers first pass the arguments through strip_json_flags and then
 * to build_agent_request, whose result holds one of the two outcomes. Most tests are tables run
 * through a helper, with the failing case printed as a label. The last ones compare the exact
 * bytes of the write body and of the request target.
 */
#include "quivet_client/agent_request.hpp"

#include <gtest/gtest.h>

namespace quivet::client {
namespace {

using Args = std::vector<std::string>;

// Returns "(request)" when the arguments were accepted, so a case that wrongly succeeds fails as a
// readable string mismatch.
std::string usage_of(const std::string& name, const Args& args) {
  auto built = build_agent_request(name, strip_json_flags(args));
  if (auto* usage = std::get_if<UsageMessage>(&built)) return usage->text;
  return "(request)";
}

AgentRequest request_of(const std::string& name, const Args& args) {
  auto built = build_agent_request(name, strip_json_flags(args));
  // EXPECT does not stop the test: if a usage message came back, its text is logged here and
  // std::get then throws std::bad_variant_access.
  EXPECT_TRUE(std::holds_alternative<AgentRequest>(built)) << usage_of(name, args);
  return std::get<AgentRequest>(built);
}

TEST(AgentRequest, UsageMessagesInCheckOrder) {
  struct Case {
    std::string name;
    Args args;
    std::string usage;
  };
  // Several rows break two rules at once to pin which message wins. For ping, a flag is reported
  // ahead of an extra argument. In the search row with --vault followed by --json, stripping
  // removes --json first, so --vault is left as the last argument with no value.
  const std::vector<Case> cases = {
      {"ping", {"extra"}, "usage: ping takes no arguments"},
      {"ping", {"--force"}, "usage: ping takes no flags"},
      {"ping", {"--force", "extra"}, "usage: ping takes no flags"},
      {"vaults", {"--vault", "v"}, "usage: vaults takes no flags"},
      {"selection", {"-"}, "usage: selection takes no arguments"},
      {"active", {"x"}, "usage: active takes no arguments"},
      {"active", {"--regex"}, "usage: active takes no flags"},
      {"notes", {}, "usage: notes <vault>"},
      {"notes", {"a", "b"}, "usage: notes <vault>"},
      {"notes", {"--whole-word", "a"}, "usage: notes takes no flags"},
      {"read", {"v"}, "usage: read <vault> <path>"},
      {"read", {"v", "p", "--vault", "w"}, "usage: read takes no flags"},
      {"outline", {"v", "p", "q"}, "usage: outline <vault> <path>"},
      {"search", {"--force"}, "usage: search does not take --force"},
      {"search", {"two", "words"}, "usage: search <query> [--vault v] [--case-sensitive] [--whole-word] [--regex]"},
      {"search", {}, "usage: search <query> [--vault v] [--case-sensitive] [--whole-word] [--regex]"},
      {"search", {"q", "--vault", "--json"}, "usage: --vault requires a value"},
      {"search", {"q", "--vault"}, "usage: --vault requires a value"},
      {"update", {"--bogus"}, "usage: unknown flag --bogus"},
      {"update", {"v", "--", "p"}, "usage: unknown flag --"},
      {"create", {"--regex", "v", "p"}, "usage: create takes no such flags"},
      {"append", {"v"}, "usage: append <vault> <path>"},
      {"edit-active", {"x"}, "usage: edit-active [--force]"},
      {"edit-active", {"--vault", "v"}, "usage: edit-active takes no such flags"},
      {"help", {}, "usage: unknown subcommand help"},
      // A later unknown flag ends the scan even after a bad positional count.
      {"read", {"a", "b", "c", "--help"}, "usage: unknown flag --help"},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_of(c.name, c.args), c.usage) << c.name;
}

TEST(AgentRequest, BuildsTheRouteAndQuery) {
  struct Case {
    std::string name;
    Args args;
    GetRequest expected;
  };
  // Query pairs come in a fixed order (q, vault, caseSensitive, wholeWord, regex) however the
  // flags were typed, and flags not given add no pair. When --vault is repeated the last value
  // wins, here "b". An empty search query is a valid argument, unlike a missing one, and
  // "-dash.md" with its single dash counts as a path.
  const std::vector<Case> cases = {
      {"ping", {"--json"}, {"/v1/ping", {}}},
      {"info", {}, {"/v1/info", {}}},
      {"tabs", {}, {"/v1/tabs", {}}},
      {"recent", {"--json", "--json"}, {"/v1/recent", {}}},
      {"active", {}, {"/v1/active-note", {}}},
      {"notes", {"vault-1"}, {"/v1/notes", {{"vault", "vault-1"}}}},
      {"read", {"v", "-dash.md"}, {"/v1/read", {{"vault", "v"}, {"path", "-dash.md"}}}},
      {"outline", {"v", "a/b.md"}, {"/v1/outline", {{"vault", "v"}, {"path", "a/b.md"}}}},
      {"search", {""}, {"/v1/search", {{"q", ""}}}},
      {"search",
       {"--regex", "q", "--whole-word", "--vault", "a", "--case-sensitive", "--vault", "b"},
       {"/v1/search", {{"q", "q"}, {"vault", "b"}, {"caseSensitive", "true"}, {"wholeWord", "true"}, {"regex", "true"}}}},
      // The value after --vault is taken whatever it looks like.
      {"search", {"q", "--vault", "--regex"}, {"/v1/search", {{"q", "q"}, {"vault", "--regex"}}}},
  };
  // Wrapping the expected GetRequest in AgentRequest compares the variants whole, so a write
  // request would fail as well as a wrong route or query.
  for (const auto& c : cases) EXPECT_EQ(request_of(c.name, c.args), AgentRequest{c.expected}) << c.name;
}

TEST(AgentRequest, WritesCarryOpVaultPathAndForce) {
  EXPECT_EQ(request_of("create", {"v", "n.md", "--force"}), (AgentRequest{WriteRequest{"create", "v", "n.md", true}}));
  EXPECT_EQ(request_of("append", {"v", "n.md"}), (AgentRequest{WriteRequest{"append", "v", "n.md", false}}));
  // edit-active takes no vault or path, so both stay nullopt; repeating --force changes nothing.
  EXPECT_EQ(request_of("edit-active", {"--force", "--force"}),
            (AgentRequest{WriteRequest{"edit-active", std::nullopt, std::nullopt, true}}));
}

TEST(AgentRequest, WriteBodyIsCompactWithSortedKeysAndNulls) {
  // The input holds a real carriage return, newlines and quotes, while the raw string expects
  // their JSON escapes as literal backslash sequences.
  EXPECT_EQ(write_body_json(WriteRequest{"update", "v", "a.md", false}, "line\r\n\"q\"\n"),
            R"({"content":"line\r\n\"q\"\n","force":false,"op":"update","path":"a.md","vault":"v"})");
  // An absent vault or path must appear as null instead of being left out, and empty content stays
  // an empty string.
  EXPECT_EQ(write_body_json(WriteRequest{"edit-active", std::nullopt, std::nullopt, true}, ""),
            R"({"content":"","force":true,"op":"edit-active","path":null,"vault":null})");
}

TEST(QueryEncoding, FormUrlencodedBytes) {
  struct Case {
    std::string value;
    std::string encoded;
  };
  // A space becomes "+", so a literal plus must become %2B or it would read back as a space. The
  // asterisk passes through but the tilde is escaped, as form encoding differs here from plain URL
  // escaping. Non-ASCII text is escaped byte by byte, so C3 A9 gives %C3%A9.
  const std::vector<Case> cases = {
      {"a b", "a+b"},
      {"1+1", "1%2B1"},
      {"x&y=z", "x%26y%3Dz"},
      {"#tag", "%23tag"},
      {"*-._~", "*-._%7E"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"a/b?c%", "a%2Fb%3Fc%25"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencode({{"q", c.value}}), "q=" + c.encoded) << c.value;
  // The route's own slashes stay as they are, although a slash inside a value is escaped.
  EXPECT_EQ(request_target(GetRequest{"/v1/read", {{"vault", "v 1"}, {"path", "n.md"}}}), "/v1/read?vault=v+1&path=n.md");
  // Without pairs the target has no trailing "?".
  EXPECT_EQ(request_target(GetRequest{"/v1/ping", {}}), "/v1/ping");
}

}  // namespace
}  // namespace quivet::client

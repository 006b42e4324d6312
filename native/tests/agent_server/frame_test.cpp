// The request frame: Host guard, bearer guard, unknown paths, wrong methods, HEAD and
// the body refusals of the write route, over real connections.
#include "fixture.hpp"

namespace quivet::agent_server::testing {
namespace {

// The port is optional and is not compared with the one the server listens on: 22360 and 22361
// both pass here. Letter case, outer spaces and one closing dot are tolerated, but a colon must be
// followed by digits, so "localhost:" and "localhost:80a" fail. The whole name counts, not its
// beginning, which is why "localhost.evil.com" is refused, and the IPv6 form needs its brackets.
TEST(HostRule, AcceptedAndRefusedForms) {
  struct Case {
    // Nullopt stands for a request without a Host value and differs from an empty one; both are
    // refused.
    std::optional<std::string_view> host;
    bool local;
  };
  const Case cases[] = {
      {"localhost", true},          {"LOCALHOST:22360", true},  {"localhost.", true},
      {" 127.0.0.1:22361 ", true},  {"[::1]:22360", true},      {"[::1]", true},
      {"localhost.:22360", true},   {"[::1]junk", true},        {"127.0.0.1", true},
      {"::1", false},               {"localhost:", false},      {"127.0.0.2", false},
      {"example.com", false},       {"[::1", false},            {"", false},
      {"   ", false},               {"...", false},             {"localhost:80a", false},
      {std::nullopt, false},        {"localhost.evil.com", false}, {"127.0.0.1.nip.io", false},
  };
  // The label must test for a value first, since dereferencing an empty optional is undefined.
  for (const Case& c : cases) EXPECT_EQ(is_local_host(c.host), c.local) << (c.host ? *c.host : "<none>");
}

// The comparison is byte for byte, with exactly one space after a scheme spelled "Bearer". The
// token ending in "b" has the right length and differs in its last byte alone, so a check of the
// length or of a prefix would let it through.
TEST(BearerRule, ExactSchemeAndToken) {
  std::string token(64, 'a');
  EXPECT_TRUE(bearer_matches("Bearer " + token, token));
  EXPECT_FALSE(bearer_matches("bearer " + token, token));
  EXPECT_FALSE(bearer_matches("Bearer " + token + " ", token));
  EXPECT_FALSE(bearer_matches("Bearer  " + token, token));
  EXPECT_FALSE(bearer_matches("Basic " + token, token));
  EXPECT_FALSE(bearer_matches("Bearer " + std::string(63, 'a') + "b", token));
  EXPECT_FALSE(bearer_matches("", token));
}

// The parser drops white space after a value and joins folded lines; the raw head must
// still carry the token exactly.
TEST(BearerRule, RawHeadCarriesTheTokenExactly) {
  std::string token(64, 'a');
  // Each case brings the line break of its own fields; the lambda adds just the empty line that
  // ends the head. An empty case therefore still gives a complete head, one without Authorization.
  auto head = [](const std::string& fields) { return "GET /v1/ping HTTP/1.1\r\nHost: localhost\r\n" + fields + "\r\n"; };
  // Blanks before the value are skipped, whether none, a space or a space and a tab, and a bare
  // line feed ends a line too. Blanks after the token count, and a folded line belongs to the
  // value even when it adds only "x". Of two Authorization fields the first decides: token then
  // "b" is true, "b" then token is false.
  const std::pair<std::string, bool> cases[] = {
      {"Authorization: Bearer " + token + "\r\n", true},
      {"authorization:Bearer " + token + "\r\n", true},
      {"Authorization: \tBearer " + token + "\n", true},
      {"X-Other: 1\r\nAuthorization: Bearer " + token + "\r\nAuthorization: Bearer b\r\n", true},
      {"Authorization: Bearer " + token + " \r\n", false},
      {"Authorization: Bearer " + token + "\t\r\n", false},
      {"Authorization: Bearer\r\n " + token + "\r\n", false},
      {"Authorization: Bearer " + token + "\r\n x\r\n", false},
      {"Authorization: Bearer b\r\nAuthorization: Bearer " + token + "\r\n", false},
      {"X-Authorization: Bearer " + token + "\r\n", false},
      {"", false},
  };
  for (const auto& [fields, shown] : cases) EXPECT_EQ(head_shows_token(head(fields), token), shown) << fields;
}

// The type is compared without regard to case and the parameters after the semicolon are ignored.
// A "+json" suffix needs a name before it, so "application/+json" fails while
// "application/vnd.api+json" passes.
TEST(JsonMediaType, SuffixesAndParameters) {
  EXPECT_TRUE(is_json_content_type("application/json"));
  EXPECT_TRUE(is_json_content_type("Application/JSON; charset=utf-8"));
  EXPECT_TRUE(is_json_content_type("application/vnd.api+json"));
  EXPECT_FALSE(is_json_content_type("text/json"));
  EXPECT_FALSE(is_json_content_type("application/jsonx"));
  EXPECT_FALSE(is_json_content_type("application/+json"));
  EXPECT_FALSE(is_json_content_type(""));
}

class FrameTest : public AgentTest {
 protected:
  // These tests all need a running server. start() leaves its port and token in info_, which raw()
  // and the wire tests read, so it has to come before either is used.
  void SetUp() override {
    AgentTest::SetUp();
    start();
  }
  // The given head must end with a line break but without the closing empty line, as more fields
  // follow it here. It leaves Host to the caller, so that a case can misspell, repeat or omit it.
  std::string raw(const std::string& head) {
    return head + "Authorization: Bearer " + info_.token + "\r\nConnection: close\r\n\r\n";
  }
};

TEST_F(FrameTest, HostGuardOverTheWire) {
  struct Case {
    std::string request;
    long status;
  };
  std::string port = std::to_string(info_.port);
  // Each refusal but the one with the token "x" carries the right token, so the Host alone
  // explains its 403. Two Host fields are refused even though both name localhost, and so is an
  // HTTP/1.0 request without any.
  const Case cases[] = {
      {raw("GET /v1/ping HTTP/1.1\r\nHost: localhost:" + port + "\r\n"), 200},
      {raw("GET /v1/ping HTTP/1.1\r\nHost: [::1]:" + port + "\r\n"), 200},
      {raw("GET /v1/ping HTTP/1.1\r\nHost: localhost.:" + port + "\r\n"), 200},
      {raw("GET /v1/ping HTTP/1.1\r\nHost: ::1\r\n"), 403},
      {raw("GET /v1/ping HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n"), 403},
      {raw("GET /v1/ping HTTP/1.0\r\n"), 403},
      {raw("GET /v1/ping HTTP/1.1\r\nHost: evil.example\r\n"), 403},
      {raw("GET /v1/ping HTTP/1.1\r\nHost: localhost\xC3\xA9\r\n"), 403},
      // The Host guard runs first: a wrong Host and a wrong token give 403.
      {"GET /v1/ping HTTP/1.1\r\nHost: evil.example\r\nAuthorization: Bearer x\r\nConnection: close\r\n\r\n", 403},
      // A refused Host never learns which paths exist.
      {raw("GET /v1/nothing HTTP/1.1\r\nHost: evil.example\r\n"), 403},
  };
  for (const Case& c : cases) {
    Response response = raw_request(info_.port, c.request);
    EXPECT_EQ(response.status, c.status) << c.request;
    // A refusal has an empty body, so the client gets the status and no reason.
    if (c.status == 403) {
      EXPECT_EQ(response.body, "");
    }
  }
}

TEST_F(FrameTest, BearerGuardOverTheWire) {
  // This head has no closing empty line yet; the loop adds it after the fields of the case.
  std::string host = "GET /v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  // The guard goes by the first Authorization field: wrong then right gives 401, right then wrong
  // gives 200. The cases with a blank after the token need the raw head, because the parsed value
  // would look the same as a correct one.
  const std::pair<std::string, long> cases[] = {
      {"", 401},
      {"Authorization: bearer " + info_.token + "\r\n", 401},
      {"Authorization: Bearer wrong\r\nAuthorization: Bearer " + info_.token + "\r\n", 401},
      {"Authorization: Bearer " + info_.token + "\r\nAuthorization: Bearer wrong\r\n", 200},
      {"Authorization: Bearer " + info_.token + " \r\n", 401},
      {"Authorization: Bearer " + info_.token + "\t\r\n", 401},
      {"Authorization: Bearer\r\n " + info_.token + "\r\n", 401},
  };
  for (const auto& [headers, status] : cases) {
    Response response = raw_request(info_.port, host + headers + "\r\n");
    EXPECT_EQ(response.status, status) << headers;
    if (status == 401) {
      EXPECT_EQ(response.body, "");
    }
  }
  Request without_token{"GET", "/v1/nothing"};
  without_token.with_token = false;
  EXPECT_EQ(send(without_token).status, 401);  // before the 404 of an unknown path
}

// Paths match exactly, so a closing slash or a capital V makes them unknown, while a query such as
// "?x=1" plays no part in the match.
TEST_F(FrameTest, UnknownPathsWrongMethodsAndHead) {
  Response missing = get("/v1/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(get("/v1/ping/").status, 404);
  EXPECT_EQ(get("/V1/ping").status, 404);

  // The body and its type are in order, which leaves the method as the reason for the 405. Allow
  // names what the path does take.
  Response post_ping = send({"POST", "/v1/ping", {"Content-Type: application/json"}, "{}"});
  EXPECT_EQ(post_ping.status, 405);
  EXPECT_EQ(post_ping.header("allow"), "GET,HEAD");
  EXPECT_EQ(post_ping.body, "");
  Response get_write = get("/v1/write");
  EXPECT_EQ(get_write.status, 405);
  EXPECT_EQ(get_write.header("allow"), "POST");
  EXPECT_EQ(send({"OPTIONS", "/v1/read"}).status, 405);

  Response ping = get("/v1/ping?x=1");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, "\"pong\"");
  EXPECT_EQ(ping.header("content-type"), "application/json");
  Response head = send({"HEAD", "/v1/ping"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD reports the length GET would send: "pong" is a JSON string, four letters and two quotes,
  // so 6, although no body follows.
  EXPECT_EQ(head.header("content-length"), "6");
  EXPECT_EQ(head.header("content-type"), "application/json");
}

TEST_F(FrameTest, WriteBodyRefusals) {
  // Writes are switched on so that the refusals below come from the body and not from the write
  // setting.
  allow_writes(true);
  const std::string plain = "text/plain; charset=utf-8";
  Response no_type = send({"POST", "/v1/write", {}, R"({"op":"create"})"});
  EXPECT_EQ(no_type.status, 415);
  EXPECT_EQ(no_type.body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(no_type.header("content-type"), plain);
  EXPECT_EQ(send({"POST", "/v1/write", {"Content-Type: text/plain"}, "{}"}).status, 415);

  // The content alone is 3 * 1024 * 1024 = 3145728 bytes. The text is well-formed JSON with a
  // known op, so its size is what gets it refused.
  std::string huge = R"({"op":"append","content":")" + std::string(3 * 1024 * 1024, 'x') + "\"}";
  Response too_large = send({"POST", "/v1/write", {"Content-Type: application/json"}, huge});
  EXPECT_EQ(too_large.status, 413);
  EXPECT_EQ(too_large.body, "Failed to buffer the request body: length limit exceeded");
  // A chunked body does not announce its length in the head, so the limit has to be applied to the
  // bytes as they arrive.
  Response chunked_too_large =
      send({"POST", "/v1/write", {"Content-Type: application/json", "Transfer-Encoding: chunked"}, huge});
  EXPECT_EQ(chunked_too_large.status, 413);

  Response not_json = send({"POST", "/v1/write", {"Content-Type: application/json"}, "{nope"});
  EXPECT_EQ(not_json.status, 400);
  EXPECT_TRUE(not_json.body.starts_with("Failed to parse the request body as JSON: ")) << not_json.body;
  // The body must be one JSON value and nothing else: a complete object followed by "x" is a
  // syntax error, 400, not 422.
  EXPECT_EQ(send({"POST", "/v1/write", {"Content-Type: application/json"}, "{} x"}).status, 400);

  // These all parse as JSON but do not fit the request: no op, a null op, a null content, text
  // where a boolean belongs, op given twice, and an array in place of an object. A repeated key is
  // refused instead of letting the last one win.
  const std::string misfits[] = {R"({"vault":"v"})", R"({"op":null})", R"({"op":"create","content":null})",
                                 R"({"op":"create","force":"yes"})", R"({"op":"create","op":"update"})", "[]"};
  for (const auto& body : misfits) {
    // The 422 also shows that a vendor type ending in "+json" gets past the media type check.
    Response response = send({"POST", "/v1/write", {"Content-Type: application/vnd.quivet+json"}, body});
    EXPECT_EQ(response.status, 422) << body;
    EXPECT_TRUE(response.body.starts_with("Failed to deserialize the JSON body into the target type: ")) << body;
    EXPECT_EQ(response.header("content-type"), plain);
  }
  Response missing_op = send({"POST", "/v1/write", {"Content-Type: application/json"}, R"({"vault":"v"})"});
  EXPECT_NE(missing_op.body.find("missing field `op`"), std::string::npos) << missing_op.body;
}

TEST_F(FrameTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  std::string one = local_head("GET /v1/ping HTTP/1.1", info_.token);
  std::string last = local_head("GET /v1/nothing HTTP/1.1", info_.token, "Connection: close\r\n\r\n");
  int fd = connect_loopback(info_.port);
  ASSERT_GE(fd, 0);
  // All three requests are sent before any answer is read, so the server must keep the bytes
  // behind the first head for the next request. The last one asks for the close that
  // read_until_closed waits for.
  std::string all = one + one + last;
  ASSERT_TRUE(send_bytes(fd, all));
  std::string answer = read_until_closed(fd);
  ::close(fd);
  size_t pongs = 0;
  // Stepping one past each hit keeps the search from finding it again. The 404 has no body, so the
  // count is 2.
  for (size_t at = 0; (at = answer.find("\"pong\"", at)) != std::string::npos; ++at) ++pongs;
  EXPECT_EQ(pongs, 2u);
  EXPECT_NE(answer.find("HTTP/1.1 404"), std::string::npos);
}

TEST_F(FrameTest, ContinueIsSentBeforeAnExpectedBody) {
  add_vaults({{"v", "vault", VaultMode::Edit}});
  allow_writes(true);
  std::string body = R"({"op":"create","vault":"v","path":"e.md","content":")" + std::string(4000, 'e') + "\"}";
  // Content-Length must match the body sent later, or the server would wait for more bytes or take
  // too few.
  std::string head = local_head("POST /v1/write HTTP/1.1", info_.token,
                                "Content-Type: application/json\r\nExpect: 100-continue\r\nConnection: close\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  int fd = connect_loopback(info_.port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_bytes(fd, head));
  // The interim answer is read one byte at a time, so nothing behind its empty line is taken from
  // the final answer. The loop also ends when the connection closes or fails, and the check after
  // it then reports what had come.
  std::string interim;
  char c;
  while (!interim.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) interim += c;
  EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue")) << interim;
  ASSERT_TRUE(send_bytes(fd, body));
  std::string answer = read_until_closed(fd);
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  EXPECT_TRUE(answer.ends_with(R"({"ok":true})")) << answer;
  // The answer alone would not show that the body sent after the pause arrived whole; the 4000
  // bytes on disk do.
  EXPECT_EQ(read_text(root_ / "vault" / "e.md"), std::string(4000, 'e'));
}

}  // namespace
}  // namespace quivet::agent_server::testing

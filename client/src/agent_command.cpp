#include "quivet_client/agent_command.hpp"

#include <iostream>
#include <utility>

#include "quivet_client/agent_request.hpp"
#include "quivet_client/challenge.hpp"
#include "quivet_client/cli.hpp"
#include "quivet_client/discovery.hpp"
#include "quivet_client/loopback_http.hpp"
#include "quivet/text.hpp"

namespace quivet::client {

namespace {

// A proof is a JSON string of 64 hexadecimal digits; anything much longer is no proof.
constexpr size_t kProofAnswerLimit = 1024;

int not_running(AgentCommandIo& io) {
  io.err << NOT_RUNNING_MESSAGE << '\n';
  io.err.flush();
  return 3;
}

int fail(AgentCommandIo& io, const std::string& message, int code) {
  io.err << "quivet: " << message << '\n';
  io.err.flush();
  return code;
}

std::string host_line(uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// Whether the listener on the connection answered the challenge as only the holder of
// the token can.
bool proves_token(LoopbackConnection& connection, const CliJson& discovered, Deadline deadline, bool& reusable) {
  std::string nonce = challenge_nonce();
  std::string challenge = "GET " + std::string(kChallengePath) + "?nonce=" + nonce + " HTTP/1.1\r\n" +
                          host_line(discovered.port) + "\r\n";
  HttpAnswer answer = connection.exchange(challenge, deadline, kProofAnswerLimit);
  reusable = answer.reusable;
  if (answer.outcome != HttpAnswer::Outcome::Complete || answer.status != 200) return false;
  const std::string& body = answer.body;
  if (body.size() < 2 || body.front() != '"' || body.back() != '"') return false;
  return challenge_proof_matches(std::string_view(body).substr(1, body.size() - 2), discovered.token, nonce,
                                 discovered.port);
}

// What became of a request: its answer, or why none came.
struct Asked {
  std::optional<HttpAnswer> answer;
  // No answer, but the listener proved it holds the token: the application is there and
  // did not answer, which is no "not running".
  bool proven = false;
  bool timed_out = false;
};

// Sends `request`, which carries the token, to the announced port, but only on a
// connection whose listener has just proved that it holds the token: a process that took
// the port of an application that is gone never sees it. A server may close the proven
// connection before the request (it makes room for others under load): the request is
// then asked again on a new connection, proved anew, a few times at most.
Asked ask_quivet(const CliJson& discovered, const std::string& request) {
  constexpr int kAttempts = 3;
  Deadline deadline = std::chrono::steady_clock::now() + AGENT_API_TIMEOUT;
  Asked asked;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto connection = LoopbackConnection::open(discovered.port, AGENT_API_CONNECT_TIMEOUT, deadline);
    if (!connection) break;
    bool reusable = false;
    if (!proves_token(*connection, discovered, deadline, reusable)) break;
    asked.proven = true;
    if (!reusable) continue;
    HttpAnswer answer = connection->exchange(request, deadline, AGENT_ANSWER_LIMIT);
    // When not a byte came back the request was not taken, and it may go again.
    if (answer.outcome != HttpAnswer::Outcome::NoAnswer) {
      asked.answer = std::move(answer);
      return asked;
    }
    if (answer.received > 0) break;
  }
  asked.timed_out = std::chrono::steady_clock::now() >= deadline;
  return asked;
}

}  // namespace

int run_agent_command(const std::string& name, const std::vector<std::string>& rest, AgentCommandIo& io) {
  auto built = build_agent_request(name, strip_json_flags(rest));
  if (auto* usage = std::get_if<UsageMessage>(&built)) return fail(io, usage->text, 2);
  const AgentRequest& agent_request = std::get<AgentRequest>(built);

  auto path = io.discovery_path();
  if (!path) return fail(io, path.error(), 3);
  auto discovered = read_cli_json(*path);
  if (!discovered) return not_running(io);

  std::string fixed_headers = host_line(discovered->port) + "Authorization: Bearer " + discovered->token +
                              "\r\nConnection: close\r\n";
  std::string request;
  if (auto* get = std::get_if<GetRequest>(&agent_request)) {
    request = "GET " + request_target(*get) + " HTTP/1.1\r\n" + fixed_headers + "\r\n";
  } else {
    const auto& write = std::get<WriteRequest>(agent_request);
    std::string content;
    char buffer[65536];
    while (io.in.read(buffer, sizeof buffer) || io.in.gcount() > 0)
      content.append(buffer, static_cast<size_t>(io.in.gcount()));
    if (io.in.bad()) return fail(io, "could not read standard input", 2);
    // Sending bytes that are not text could overwrite a note with garbage; refuse
    // before anything reaches the application.
    if (!text::is_valid_utf8(content)) return fail(io, "standard input is not valid UTF-8 text", 2);
    std::string body = write_body_json(write, content);
    request = "POST /v1/write HTTP/1.1\r\n" + fixed_headers +
              "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  Asked asked = ask_quivet(*discovered, request);
  if (!asked.answer && asked.proven) {
    std::string listener = "Quivet (port " + std::to_string(discovered->port) + ") proved it holds the token but ";
    return fail(io,
                listener + (asked.timed_out ? "did not answer within " +
                                                  std::to_string(AGENT_API_TIMEOUT.count() / 1000) + " seconds"
                                            : "closed the connection without answering"),
                3);
  }
  if (!asked.answer) return not_running(io);
  std::optional<HttpAnswer>& answer = asked.answer;
  switch (answer->outcome) {
    case HttpAnswer::Outcome::Complete:
    case HttpAnswer::Outcome::NoAnswer: break;
    // An answer that did not arrive whole must never pass for a short one: an agent
    // that reads a note this way and writes it back would empty the note.
    case HttpAnswer::Outcome::CutOff:
      if (answer->announced)
        return fail(io,
                    "the answer from Quivet was cut off: " + std::to_string(answer->received) + " of " +
                        std::to_string(*answer->announced) + " bytes arrived",
                    1);
      return fail(io, "the answer from Quivet was cut off after " + std::to_string(answer->received) + " bytes", 1);
    case HttpAnswer::Outcome::Unreadable:
      return fail(io, "the answer from Quivet could not be read: " + answer->reason, 1);
    case HttpAnswer::Outcome::TooLarge:
      return fail(io,
                  "the answer from Quivet is larger than " + std::to_string(AGENT_ANSWER_LIMIT / (1024 * 1024)) +
                      " MiB, more than this command takes",
                  1);
  }
  std::string body = text::to_utf8_lossy(answer->body);
  if (answer->status >= 200 && answer->status <= 299) {
    io.out << body << '\n';
    io.out.flush();
    return 0;
  }
  io.err << "quivet: " << answer->status << " \xE2\x80\x94 " << text::trim_white_space(body) << '\n';
  io.err.flush();
  return 1;
}

int run_agent_command(const std::string& name, const std::vector<std::string>& rest) {
  AgentCommandIo io{std::cin, std::cout, std::cerr};
  return run_agent_command(name, rest, io);
}

}  // namespace quivet::client

#include "quivet_client/agent_command.hpp"

#include <iostream>
#include <utility>
#include <memory>

#include <curl/curl.h>

#include "quivet_client/agent_request.hpp"
#include "quivet_client/cli.hpp"
#include "quivet_client/discovery.hpp"
#include "quivet/text.hpp"

namespace quivet::client {

namespace {

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool append_header(std::unique_ptr<curl_slist, HeaderListDeleter>& list, const std::string& header) {
  curl_slist* grown = curl_slist_append(list.get(), header.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

int not_running(AgentCommandIo& io) {
  io.err << NOT_RUNNING_MESSAGE << '\n';
  io.err.flush();
  return 3;
}

}  // namespace

std::optional<LoopbackClient> LoopbackClient::create() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return std::nullopt;
  CURL* handle = curl_easy_init();
  if (!handle) return std::nullopt;
  return LoopbackClient(handle);
}

LoopbackClient::LoopbackClient(LoopbackClient&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

LoopbackClient& LoopbackClient::operator=(LoopbackClient&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

LoopbackClient::~LoopbackClient() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

std::optional<HttpAnswer> LoopbackClient::send(const HttpRequest& request) {
  CURL* handle = static_cast<CURL*>(handle_);
  curl_easy_reset(handle);

  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  if (!append_header(headers, "Authorization: " + request.authorization)) return std::nullopt;
  // No "Expect: 100-continue" round trip before a larger write body.
  if (!append_header(headers, "Expect:")) return std::nullopt;
  if (request.json_body && !append_header(headers, "Content-Type: application/json")) return std::nullopt;

  std::string body;
  bool configured =
      curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
      // The token must never reach a proxy: the request goes straight to the loopback
      // address whatever the environment's proxy variables say.
      curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_NOPROXY, "*") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(AGENT_API_CONNECT_TIMEOUT.count())) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(AGENT_API_TIMEOUT.count())) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  uint32_t owner = request.listener_pid.value_or(0);
  auto check_owner = +[](void* data, char*, char*, int remote_port, int) -> int {
    uint32_t pid = *static_cast<uint32_t*>(data);
    if (remote_port <= 0 || remote_port > 0xFFFF) return CURL_PREREQFUNC_ABORT;
    return listener_belongs_to(static_cast<uint16_t>(remote_port), pid) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
  };
  if (configured && request.listener_pid)
    configured = curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, check_owner) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_PREREQDATA, &owner) == CURLE_OK;
  if (configured && request.method == "POST") {
    const std::string empty;
    const std::string& payload = request.json_body ? *request.json_body : empty;
    configured = curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) ==
                     CURLE_OK &&
                 curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, payload.c_str()) == CURLE_OK;
  }
  if (!configured) return std::nullopt;

  CURLcode result = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // No status line means no answer at all; a failure while the body was arriving
  // leaves the status standing with the body counted as empty.
  if (status == 0) return std::nullopt;
  if (result != CURLE_OK) body.clear();
  return HttpAnswer{status, std::move(body)};
}

int run_agent_command(const std::string& name, const std::vector<std::string>& rest, AgentCommandIo& io) {
  auto built = build_agent_request(name, strip_json_flags(rest));
  if (auto* usage = std::get_if<UsageMessage>(&built)) {
    io.err << "quivet: " << usage->text << '\n';
    io.err.flush();
    return 2;
  }
  const AgentRequest& agent_request = std::get<AgentRequest>(built);

  auto path = io.discovery_path();
  if (!path) {
    io.err << "quivet: " << path.error() << '\n';
    io.err.flush();
    return 3;
  }
  auto discovered = read_cli_json(*path);
  // Without the writer's process id nobody can tell the program from a process that
  // took its port after it ended, and the token must not go to that one.
  if (!discovered || !discovered->pid) return not_running(io);

  auto client = LoopbackClient::create();
  if (!client) return not_running(io);

  HttpRequest request;
  std::string base = "http://127.0.0.1:" + std::to_string(discovered->port);
  request.authorization = "Bearer " + discovered->token;
  request.listener_pid = discovered->pid;
  if (auto* get = std::get_if<GetRequest>(&agent_request)) {
    request.method = "GET";
    request.url = base + request_target(*get);
  } else {
    const auto& write = std::get<WriteRequest>(agent_request);
    std::string content;
    char buffer[65536];
    while (io.in.read(buffer, sizeof buffer) || io.in.gcount() > 0)
      content.append(buffer, static_cast<size_t>(io.in.gcount()));
    if (io.in.bad()) {
      io.err << "quivet: could not read standard input\n";
      io.err.flush();
      return 2;
    }
    // Sending bytes that are not text could overwrite a note with garbage; refuse
    // before anything reaches the application.
    if (!text::is_valid_utf8(content)) {
      io.err << "quivet: standard input is not valid UTF-8 text\n";
      io.err.flush();
      return 2;
    }
    request.method = "POST";
    request.url = base + "/v1/write";
    request.json_body = write_body_json(write, content);
  }

  auto answer = client->send(request);
  if (!answer) return not_running(io);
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

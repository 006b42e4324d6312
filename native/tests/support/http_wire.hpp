// Test support for talking HTTP/1.1 to a server of this process on 127.0.0.1: requests
// through libcurl as the command-line client sends them, and raw connections for what no
// client sends (malformed or half-sent heads, several requests on one connection, sockets
// held open). Answers come back as status, headers and body.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace quivet::testing {

struct Response {
  long status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  size_t count(const std::string& name) const { return headers.count(name); }
};

inline std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A status line starts the headers afresh, so that an interim answer leaves only the final one.
inline void parse_header_line(Response& response, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    response.headers.clear();
    response.status = std::stol(line.substr(9, 3));
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  std::string value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  response.headers.emplace(lower(line.substr(0, colon)), value);
}

inline sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A connection to 127.0.0.1:`port`, or -1 (errno tells why).
inline int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = loopback_address(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// One send call: true when it took every byte.
inline bool send_bytes(int fd, std::string_view bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// What the peer sends until it closes the connection (or a receive timeout ends the wait).
inline std::string read_until_closed(int fd) {
  std::string answer;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  return answer;
}

// A head from this machine with the bearer token: the request line, "Host: localhost", the
// Authorization header, then `rest` (by default the blank line that ends the head).
inline std::string local_head(std::string_view request_line, std::string_view token, std::string_view rest = "\r\n") {
  std::string head(request_line);
  head += "\r\nHost: localhost\r\nAuthorization: Bearer ";
  head += token;
  head += "\r\n";
  head += rest;
  return head;
}

// One request over a raw connection; the answer is read until the server closes.
inline Response raw_request(uint16_t port, const std::string& bytes) {
  int fd = connect_loopback(port);
  EXPECT_GE(fd, 0) << "no connection to port " << port;
  EXPECT_TRUE(send_bytes(fd, bytes));
  std::string answer = read_until_closed(fd);
  if (fd >= 0) ::close(fd);
  Response response;
  size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return response;
  std::istringstream head(answer.substr(0, end));
  for (std::string line; std::getline(head, line);) parse_header_line(response, line);
  response.body = answer.substr(end + 4);
  return response;
}

struct Request {
  Request(std::string method, std::string target, std::vector<std::string> headers = {}, std::string body = {})
      : method(std::move(method)), target(std::move(target)), headers(std::move(headers)), body(std::move(body)) {}
  std::string method;
  std::string target;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool with_token = true;
  bool with_body = false;
};

// libcurl, as the command-line client talks to the server.
inline Response curl_request(uint16_t port, const std::string& token, const Request& request,
                             long timeout_ms = 15000) {
  CURL* curl = curl_easy_init();
  Response response;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + request.target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  else if (request.method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.with_body || request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_slist* headers = nullptr;
  if (request.with_token) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  bool has_content_type = false;
  for (const auto& header : request.headers) {
    headers = curl_slist_append(headers, header.c_str());
    has_content_type = has_content_type || lower(header).starts_with("content-type:");
  }
  if (!has_content_type) headers = curl_slist_append(headers, "Content-Type:");  // none unless asked
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  auto on_body = +[](char* data, size_t size, size_t count, void* out) {
    static_cast<Response*>(out)->body.append(data, size * count);
    return size * count;
  };
  auto on_header = +[](char* data, size_t size, size_t count, void* out) {
    parse_header_line(*static_cast<Response*>(out), std::string(data, size * count));
    return size * count;
  };
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  CURLcode code = curl_easy_perform(curl);
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code) << " for " << request.target;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

}  // namespace quivet::testing

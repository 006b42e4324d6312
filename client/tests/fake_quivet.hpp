// A loopback HTTP server standing in for the running application: it answers the
// challenge as the holder of its token would (or, for the tests of strangers on the
// port, as a stranger would), gives a fixed answer of raw bytes to every other request
// and closes, and records what arrived on each connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quivet_client/challenge.hpp"

namespace quivet::client {

enum class ChallengeReply {
  Prove,            // the right proof
  ProveAndClose,    // the right proof with "Connection: close", then the connection is closed
  ProveAndDrop,     // the right proof, then the connection is closed without a word
  NotFound,         // 404, as a server without the route
  WrongToken,       // a proof made with another token
  OtherPort,        // the right token's proof for another port, as passed on from there
  CloseSilently,    // no answer at all
  NotHttp,          // a banner of some other protocol
};

inline std::string http_response(int status, const std::string& reason, const std::string& body,
                                 const std::string& extra_headers = "Connection: close\r\n") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
}

class FakeQuivet {
 public:
  // As the answer: none is sent, and the connection is held until the client closes it.
  static constexpr std::string_view kNeverAnswer = "<never>";

  FakeQuivet(std::string token, std::string answer, ChallengeReply challenge = ChallengeReply::Prove)
      : token_(std::move(token)), answer_(std::move(answer)), challenge_(challenge) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("fake server could not listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeQuivet() { stop(); }
  uint16_t port() const { return port_; }

  // Stops serving, then gives the requests received, one list per connection.
  std::vector<std::vector<std::string>> connections() {
    stop();
    return connections_;
  }

 private:
  void stop() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

  // One request: its head and a body of its Content-Length. Empty when the peer closed.
  static std::string read_request(int connection, std::string& pending) {
    char buffer[4096];
    for (;;) {
      size_t head_end = pending.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t body_length = 0;
        size_t at = pending.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) body_length = std::stoul(pending.substr(at + 16));
        size_t total = head_end + 4 + body_length;
        if (pending.size() >= total) {
          std::string request = pending.substr(0, total);
          pending.erase(0, total);
          return request;
        }
      }
      ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return {};
      pending.append(buffer, static_cast<size_t>(got));
    }
  }

  static void send_text(int connection, const std::string& text) {
    ::send(connection, text.data(), text.size(), MSG_NOSIGNAL);
  }

  // Answers one challenge; false when the connection ends with it.
  bool answer_challenge(int connection, const std::string& request) {
    size_t at = request.find("nonce=");
    std::string nonce = at == std::string::npos ? "" : request.substr(at + 6, 2 * kChallengeNonceBytes);
    auto proof = [&](const std::string& token, uint16_t port, const std::string& headers = "") {
      return http_response(200, "OK", "\"" + challenge_proof(token, nonce, port) + "\"", headers);
    };
    switch (challenge_) {
      case ChallengeReply::Prove: send_text(connection, proof(token_, port_)); return true;
      case ChallengeReply::ProveAndClose:
        send_text(connection, proof(token_, port_, "Connection: close\r\n"));
        return false;
      case ChallengeReply::ProveAndDrop: send_text(connection, proof(token_, port_)); return false;
      case ChallengeReply::NotFound: send_text(connection, http_response(404, "Not Found", "")); return false;
      case ChallengeReply::WrongToken: send_text(connection, proof(token_ + "x", port_)); return true;
      case ChallengeReply::OtherPort:
        send_text(connection, proof(token_, static_cast<uint16_t>(port_ + 1)));
        return true;
      case ChallengeReply::CloseSilently: return false;
      case ChallengeReply::NotHttp: send_text(connection, "SSH-2.0-OpenSSH_9.2\r\n"); return false;
    }
    return false;
  }

  void serve() {
    for (;;) {
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      // A client that stops talking cannot hold the test.
      timeval limit{5, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::vector<std::string> requests;
      std::string pending;
      for (;;) {
        std::string request = read_request(connection, pending);
        if (request.empty()) break;
        requests.push_back(request);
        if (request.starts_with("GET " + std::string(kChallengePath) + "?")) {
          if (!answer_challenge(connection, request)) break;
          continue;
        }
        // Holds the connection without a word until the client gives up.
        if (answer_ == kNeverAnswer) {
          timeval patience{60, 0};
          ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
          char ignored[256];
          while (::recv(connection, ignored, sizeof ignored, 0) > 0) {
          }
          break;
        }
        send_text(connection, answer_);
        break;
      }
      ::close(connection);
      std::lock_guard lock(mutex_);
      connections_.push_back(std::move(requests));
    }
  }

  std::string token_;
  std::string answer_;
  ChallengeReply challenge_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> connections_;
};

}  // namespace quivet::client

// A loopback HTTPS server for update tests: a throwaway certificate authority and
// server certificate made with openssl, a minisign key pair made with minisign, and a
// Beast server on 127.0.0.1 that serves fixed bodies and records each request's target
// and channel header.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <gtest/gtest.h>

namespace update_test {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Runs a program found on PATH and waits for it, giving its exit status. A failed chdir gives 126,
// a failed exec 127 and death by a signal -1, so a caller that expects 0 also notices a tool that
// is not installed. An empty `directory` keeps the current one.
inline int run(std::vector<std::string> arguments, const fs::path& directory = {}) {
  pid_t child = fork();
  if (child == 0) {
    // The child leaves by _exit, which skips the exit handlers and the flushing of stdio buffers
    // copied from the test program.
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    // Output is discarded, and a tool that reads standard input meets end of file instead of
    // waiting for an answer.
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    // The pointers refer to the strings in `arguments`, which must stay unchanged until exec;
    // execvp needs the closing null.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so a program started next reads the
// whole text. The parent folder must already exist.
inline void spill(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A request as `serve` read it. `channel` tells an absent header from an empty one, while
// `authorization` is empty in both cases.
struct Recorded {
  std::string target;
  std::optional<std::string> channel;
  std::string method;
  std::string authorization;  // X-Sentry-Auth
  std::string body;
};

struct Response {
  unsigned status = 200;
  std::string body;
};

// One background thread accepts and serves the connections in turn, while the test thread sets
// routes and reads the record. `mutex_` guards the two containers they share, `routes_` and
// `requests_`.
class HttpsServer {
 public:
  HttpsServer(const fs::path& certificate, const fs::path& key) : ssl_(asio::ssl::context::tls_server) {
    ssl_.use_certificate_chain_file(certificate.string());
    ssl_.use_private_key_file(key.string(), asio::ssl::context::pem);
    acceptor_.open(asio::ip::tcp::v4());
    // Port 0 lets the system pick a free port, which can be read back only after the bind.
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // The first accept is queued before the thread starts, because run() returns at once when it
    // has no work.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HttpsServer() {
    // A handler already running finishes first; the join then keeps the members alive until the
    // thread has left them.
    io_.stop();
    thread_.join();
  }

  uint16_t port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // A second call for the same target replaces the answer. Targets are compared whole, query
  // string included.
  void route(const std::string& target, Response response) {
    std::lock_guard lock(mutex_);
    routes_[target] = std::move(response);
  }
  std::vector<Recorded> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Each accepted connection is served to its end before the next accept is queued; a failed
  // accept ends the chain.
  void accept() {
    acceptor_.async_accept([this](beast::error_code error, asio::ip::tcp::socket socket) {
      if (error) return;
      serve(std::move(socket));
      accept();
    });
  }

  // One request per connection, answered on the server's thread: tests make few calls.
  void serve(asio::ip::tcp::socket socket) {
    beast::ssl_stream<asio::ip::tcp::socket> stream(std::move(socket), ssl_);
    beast::error_code error;
    stream.handshake(asio::ssl::stream_base::server, error);
    // A client that rejects the certificate ends here, so only requests read in full reach
    // `requests_`.
    if (error) return;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream, buffer, request, error);
    if (error) return;
    Response response{404, ""};
    {
      // The answer is copied out under the lock, so a slow client does not block `route` or
      // `requests`.
      std::lock_guard lock(mutex_);
      Recorded record{std::string(request.target()), std::nullopt, std::string(request.method_string()),
                      std::string(request["X-Sentry-Auth"]), request.body()};
      if (auto found = request.find("X-Quivet-Channel"); found != request.end())
        record.channel = std::string(found->value());
      // Recording comes before the reply, so a test that has its answer finds the request in the
      // list.
      requests_.push_back(record);
      if (auto found = routes_.find(record.target); found != routes_.end()) response = found->second;
    }
    http::response<http::string_body> reply{static_cast<http::status>(response.status), request.version()};
    reply.body() = response.body;
    reply.keep_alive(false);
    // Sets Content-Length from the body, so it must follow the assignment of the body.
    reply.prepare_payload();
    // With the error argument, a client that hangs up early does not throw on the server's thread.
    http::write(stream, reply, error);
    stream.shutdown(error);
  }

  // Declared before `acceptor_`, which is constructed from it and must be destroyed first.
  asio::io_context io_;
  asio::ssl::context ssl_;
  asio::ip::tcp::acceptor acceptor_{io_};
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::vector<Recorded> requests_;
};

// Certificates and keys, made once for the whole test program.
struct Material {
  fs::path folder;
  fs::path ca, server_certificate, server_key;
  fs::path minisign_public, minisign_secret;

  // The first call makes the files and later calls share them. The folder is removed when the
  // program's statics are destroyed, so the reference serves any test.
  static const Material& get() {
    static Material material = make();
    static struct Cleanup {
      fs::path folder;
      ~Cleanup() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
      }
    } cleanup{material.folder};
    return material;
  }

  // Signs `file` with the test key; answers the .minisig text.
  std::string sign(const fs::path& file) const {
    // minisign writes the signature beside the file, as its name plus ".minisig".
    EXPECT_EQ(run({"minisign", "-S", "-s", minisign_secret.string(), "-m", file.string(), "-t", "test package"}), 0);
    return slurp(file.string() + ".minisig");
  }

 private:
  static Material make() {
    Material m;
    // mkdtemp replaces the X's in place, hence a writable array.
    char pattern[] = "/tmp/quivet-update-test-XXXXXX";
    m.folder = mkdtemp(pattern);
    m.ca = m.folder / "ca.pem";
    m.server_certificate = m.folder / "server.pem";
    m.server_key = m.folder / "server.key";
    auto key = (m.folder / "ca.key").string();
    // -nodes leaves the private key unencrypted, so openssl asks for no passphrase.
    const std::string curve[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca = {"openssl", "req", "-x509", "-days", "2", "-subj", "/CN=Quivet test CA",
                                   "-keyout", key, "-out", m.ca.string()};
    // Position 2 is just after "openssl req", ahead of the command's other options.
    ca.insert(ca.begin() + 2, std::begin(curve), std::end(curve));
    EXPECT_EQ(run(ca), 0);
    std::vector<std::string> request = {"openssl", "req", "-subj", "/CN=127.0.0.1", "-keyout",
                                        m.server_key.string(), "-out", (m.folder / "server.csr").string()};
    request.insert(request.begin() + 2, std::begin(curve), std::end(curve));
    EXPECT_EQ(run(request), 0);
    // Clients reach the server by IP address, which certificate checks look for among the
    // subjectAltName entries, so the common name alone would not do.
    spill(m.folder / "ext.cnf", "subjectAltName=IP:127.0.0.1\n");
    EXPECT_EQ(run({"openssl", "x509", "-req", "-days", "2", "-in", (m.folder / "server.csr").string(), "-CA",
                   m.ca.string(), "-CAkey", key, "-CAcreateserial", "-extfile", (m.folder / "ext.cnf").string(),
                   "-out", m.server_certificate.string()}),
              0);
    m.minisign_public = m.folder / "minisign.pub";
    m.minisign_secret = m.folder / "minisign.key";
    // -W makes a key without a password, so `sign` can run unattended.
    EXPECT_EQ(run({"minisign", "-G", "-W", "-p", m.minisign_public.string(), "-s", m.minisign_secret.string()}), 0);
    return m;
  }
};

// Standard alphabet with padding: "Man" becomes "TWFu", "Ma" becomes "TWE=" and "M" becomes
// "TQ==".
inline std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The uint8_t casts keep bytes from 0x80 up from being sign-extended over their neighbours.
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(n >> s) & 63];
  }
  // One or two bytes may be left over. For "M", 77 << 16 gives the indexes 19 and 16, which are T
  // and Q.
  if (i + 1 == bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace update_test

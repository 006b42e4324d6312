#include "agent_server/http.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <sodium.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include "quivet/os_error.hpp"

namespace quivet::agent_server {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

bool is_visible_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

bool is_local_host(std::optional<std::string_view> text) {
  if (!text) return false;
  std::string_view host = *text;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!host.empty() && is_space(host.front())) host.remove_prefix(1);
  while (!host.empty() && is_space(host.back())) host.remove_suffix(1);
  if (host.empty()) return false;
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    bool digits = !port.empty();
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (digits) host = host.substr(0, colon);
  }
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;
  std::string lower(host);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "localhost" || lower == "127.0.0.1" || lower == "::1";
}

bool bearer_matches(std::string_view header_value, std::string_view token) {
  constexpr std::string_view scheme = "Bearer ";
  if (header_value.size() != scheme.size() + token.size()) return false;
  bool scheme_ok = sodium_memcmp(header_value.data(), scheme.data(), scheme.size()) == 0;
  bool token_ok = sodium_memcmp(header_value.data() + scheme.size(), token.data(), token.size()) == 0;
  return scheme_ok & token_ok;
}

bool head_shows_token(std::string_view head, std::string_view token) {
  auto lower_equals = [](std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower[i]) return false;
    }
    return true;
  };
  // Lines end in LF, with the CR before it dropped; the first line is the request line.
  size_t start = head.find('\n');
  while (start != std::string_view::npos && start + 1 < head.size()) {
    size_t begin = start + 1;
    size_t end = head.find('\n', begin);
    if (end == std::string_view::npos) return false;
    std::string_view line = head.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && lower_equals(line.substr(0, colon), "authorization")) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      // A continuation line would be folded into the value by the parser.
      if (end + 1 < head.size() && (head[end + 1] == ' ' || head[end + 1] == '\t')) return false;
      return is_visible_header_value(value) && bearer_matches(value, token);
    }
    start = end;
  }
  return false;
}

bool is_json_content_type(std::string_view value) {
  std::string_view media = value.substr(0, value.find(';'));
  auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!media.empty() && is_space(media.front())) media.remove_prefix(1);
  while (!media.empty() && is_space(media.back())) media.remove_suffix(1);
  std::string lower(media);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  constexpr std::string_view type = "application/";
  if (!lower.starts_with(type)) return false;
  std::string_view subtype = std::string_view(lower).substr(type.size());
  if (subtype.empty() || subtype.find('/') != std::string_view::npos) return false;
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

namespace {

// Each serving thread runs its own io_context and owns the connections handed to it,
// so a connection's handlers never contend with another thread for the scheduler.
// Note reads run on these threads. The clients are programs on this machine, running
// beside the server: one thread for every two cores the program may use (at least 4, at
// most 8) leaves them the rest. With a thread per core, the serving threads were queued
// behind the clients' own threads (the latency tail), and connections spread one or two
// per thread made every request wake a sleeping thread; sharing a thread, they are
// answered in turn from one wake-up. Idle, the threads cost nothing.
unsigned serve_threads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  unsigned cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                          : std::thread::hardware_concurrency();
  return std::clamp(cores / 2, 4u, 8u);
}
// How long and how much a connection refused mid-body is drained before it closes,
// so the client reads our answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
// A new connection is not evicted for another before it had this long to send its request:
// in a burst of agent connections, each would otherwise push out the ones accepted just
// before it, before they could show the token. Short enough that a flood of idle sockets
// still goes through the unproven places many times a second.
constexpr auto kEvictionGrace = std::chrono::milliseconds(10);
// A connection that was answered the challenge waits for the one request that proves it: its
// client checks the proof and sends at once, but on a loaded machine that can take longer
// than a new connection's grace. Short enough that connections which ask the challenge and
// then sit idle still give way a few times a second.
constexpr auto kProofGrace = std::chrono::milliseconds(300);
constexpr size_t kLingerBytes = 8 * 1024 * 1024;

class Session;

}  // namespace

struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
  using Context = net::io_context;
  using Guard = net::executor_work_guard<Context::executor_type>;
  std::vector<std::unique_ptr<Context>> contexts = make_contexts();
  // Keeps the contexts without connections running until the stop.
  std::vector<Guard> idle_guards;
  tcp::acceptor acceptor{*contexts.front()};
  size_t next_context = 0;
  Context& io() { return *contexts.front(); }

  static std::vector<std::unique_ptr<Context>> make_contexts() {
    std::vector<std::unique_ptr<Context>> out;
    for (unsigned i = 0, n = serve_threads(); i < n; ++i) out.push_back(std::make_unique<Context>(1));
    return out;
  }
  Router router;
  std::string token;
  ServerLimits limits;
  std::function<void(const std::string&)> on_failure;
  std::atomic<bool> stopping{false};

  std::mutex sessions_mutex;
  std::map<Session*, std::weak_ptr<Session>> sessions;

  std::mutex threads_mutex;
  std::condition_variable threads_done;
  unsigned running_threads = 0;

  // One per context: closes that context's connections whose deadline has passed, a few
  // times per shortest time-out. Each context sweeps only its own connections, so that a
  // context ends once the server stops and its last connection has gone.
  std::vector<std::unique_ptr<net::steady_timer>> sweepers;
  void sweep(size_t context);

  // Set while the acceptor waits for a place to free: the connection accepted last waits
  // in `parked`, unread, and the clients after it in the listen queue. Under
  // `sessions_mutex`.
  bool accept_paused = false;
  struct Parked {
    tcp::socket socket;
    size_t context;
  };
  std::optional<Parked> parked;
  // Retries a paused admission once the oldest unproven connection may give way.
  std::unique_ptr<net::steady_timer> grace_timer;

  void accept();
  // Serves the connection when there is room for it, else parks it and pauses accepting.
  void admit(tcp::socket socket, size_t context);
  // After a pause: the parked connection first, then accepting again.
  void retry();
  // Under `sessions_mutex`: makes room for one more (unproven) connection, evicting the
  // unproven one that has waited longest when needed (handed out in `victim`, to be
  // released after the lock); false when there is none to make.
  // `retry_in` is set when a connection will be evictable after that long.
  bool make_room_locked(std::shared_ptr<Session>& victim, std::optional<std::chrono::nanoseconds>& retry_in);
  // Under `sessions_mutex`, when a place may have freed: resumes if paused.
  void resume_accepting_locked();
  // Unproven connections holding part of a head; under `sessions_mutex`.
  size_t partial_heads = 0;
  // Under `sessions_mutex`: a place among the partial heads for `session`, evicting the one
  // that has held its part longest when needed (handed out in `victim`); false when none
  // has had its grace yet.
  bool make_partial_room_locked(Session* session, std::shared_ptr<Session>& victim);
  void fail(const std::string& text);
  void begin_stop();
};

namespace {

bool is_transient_accept_error(const boost::system::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::connection_aborted || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::system::errc::protocol_error || ec == net::error::interrupted;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  // `waiting_since` while a connection waits for a request: the time it began waiting;
  // kBusy while a request is answered; kEvicted once the acceptor chose it to make room.
  static constexpr int64_t kBusy = 0;
  static constexpr int64_t kEvicted = -1;

  Session(tcp::socket socket, std::shared_ptr<HttpServer::Core> core, size_t context)
      : context(context),
        socket_(std::move(socket)),
        core_(std::move(core)),
        buffer_(core_->limits.max_buffered) {}

  ~Session() {
    std::lock_guard lock(core_->sessions_mutex);
    if (partial_.exchange(false)) --core_->partial_heads;
    core_->sessions.erase(this);
    core_->resume_accepting_locked();
  }

  void start() {
    {
      std::lock_guard lock(core_->sessions_mutex);
      core_->sessions.emplace(this, weak_from_this());
    }
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    // Writes offered at once return what the kernel took instead of waiting for the rest.
    socket_.non_blocking(true, ignored);
    fd_ = socket_.native_handle();
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->read_next(); });
  }

  // On the session's thread: an idle connection closes now; a busy one after its answer.
  void on_stop() {
    if (reading_ && buffer_.size() == 0 && !(parser_ && parser_->got_some())) close();
  }

  // From the acceptor, under the sessions lock: claims this connection for eviction when
  // it is still waiting since `stamp`.
  bool claim(int64_t stamp) { return waiting_since_.compare_exchange_strong(stamp, kEvicted); }
  int64_t waiting_since() const { return waiting_since_.load(); }
  // Set once a request of this connection has shown the token.
  bool proven() const { return proven_.load(); }
  // Set once this (unproven) connection was answered the challenge.
  bool challenged() const { return challenged_.load(); }
  // Bytes the client sent that this connection has not read yet: a request under way, which
  // must not be evicted before it is read (a burst of new agent connections would otherwise
  // push each other out before any could show its token).
  bool has_unread_bytes() const {
    int fd = fd_.load();
    int pending = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
  }
  void evict() {
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->waiting_since_ == kEvicted) self->close();
    });
  }
  // Whether this (unproven) connection holds part of a head; under the sessions lock, the
  // flag's owner gives its place back.
  bool partial() const { return partial_.load(); }
  bool release_partial_locked() { return partial_.exchange(false); }

  // From the sweep of its own context: closes the connection if its deadline has passed.
  void expire_if_due(int64_t now) {
    int64_t due = deadline_.load();
    if (due != 0 && due <= now) close();
  }

  auto executor() { return socket_.get_executor(); }

  const size_t context;

 private:
  tcp::socket socket_;
  std::shared_ptr<HttpServer::Core> core_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // The answer being written: its head, and its body (kept or owned).
  std::string out_head_;
  std::string out_text_;
  std::shared_ptr<const std::string> out_body_;
  std::optional<http::response<http::empty_body>> continue_;
  // When the connection is closed unless it moves on first (steady-clock ticks; 0 for
  // none). A plain store per phase: the server's sweep compares, so that a request costs
  // no timer operation.
  std::atomic<int64_t> deadline_{0};
  // A new connection waits for its first request from the start, so that the acceptor
  // can make room with it even before its thread has begun reading.
  std::atomic<int64_t> waiting_since_{std::chrono::steady_clock::now().time_since_epoch().count()};
  std::atomic<bool> proven_{false};
  std::atomic<bool> partial_{false};
  std::atomic<bool> challenged_{false};
  // The socket's descriptor while open, for has_unread_bytes from the acceptor's thread.
  std::atomic<int> fd_{-1};
  // Whether the head just read shows the token, from its raw bytes.
  bool authorized_ = false;
  // Made only for a connection that lingers.
  std::unique_ptr<std::array<char, 16384>> discard_;
  size_t lingered_ = 0;
  bool reading_ = false;
  bool head_ = false;
  bool keep_alive_ = false;

  void arm(std::chrono::milliseconds after) {
    deadline_ = (std::chrono::steady_clock::now() + after).time_since_epoch().count();
  }

  void disarm() { deadline_ = 0; }

  void close() {
    leave_partial();
    reading_ = false;
    fd_ = -1;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    disarm();
  }

  void read_next() {
    if (core_->stopping) return close();
    parser_.emplace();
    // The size is checked by the frame, after the guards. (This Beast compares a length
    // with an empty limit as "exceeded", so no limit is spelled as the largest one.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->header_limit(64 * 1024);
    reading_ = true;
    // Waiting again, unless the acceptor chose this connection to make room meanwhile.
    int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    int64_t current = waiting_since_.load();
    do {
      if (current == kEvicted) return close();
    } while (!waiting_since_.compare_exchange_weak(current, now));
    if (buffer_.size() > 0) return read_head();
    // Nothing of the next request yet: the idle time-out runs until its first bytes.
    arm(core_->limits.idle_timeout);
    socket_.async_read_some(buffer_.prepare(std::min<size_t>(4096, buffer_.max_size())),
                            [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->read_head();
                            });
  }

  void read_head() {
    arm(core_->limits.head_timeout);
    parse_head();
  }

  // The parser takes a head only once all of it is buffered, so the bytes it used are
  // the raw head: the bearer guard reads the token from them before they are dropped.
  void parse_head() {
    if (buffer_.size() > 0) {
      boost::system::error_code ec;
      auto bytes = buffer_.data();
      size_t used = parser_->put(bytes, ec);
      if (ec != http::error::need_more) {
        authorized_ = !ec && parser_->is_header_done() &&
                      head_shows_token({static_cast<const char*>(bytes.data()), used}, core_->token);
        buffer_.consume(used);
        return on_header(ec);
      }
      buffer_.consume(used);
    }
    if (buffer_.size() >= buffer_.max_size()) return on_header(http::error::buffer_overflow);
    if (buffer_.size() > 0 && !proven_.load() && !partial_.load()) {
      // Chosen to make room meanwhile: it goes without taking another place.
      if (waiting_since_.load() == kEvicted || !enter_partial()) return close();
    }
    size_t room = std::min<size_t>(16384, buffer_.max_size() - buffer_.size());
    socket_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      if (ec) return self->on_header(ec);
      self->buffer_.commit(n);
      self->parse_head();
    });
  }

  // An unproven connection about to wait for the rest of a head takes one of the places for
  // partial heads; false when there is none to take (it is closed then).
  bool enter_partial() {
    std::shared_ptr<Session> victim;  // released after the lock: its destructor takes it
    std::lock_guard lock(core_->sessions_mutex);
    if (!core_->make_partial_room_locked(this, victim)) return false;
    partial_ = true;
    ++core_->partial_heads;
    return true;
  }

  void leave_partial() {
    if (!partial_.load()) return;
    std::lock_guard lock(core_->sessions_mutex);
    if (partial_.exchange(false)) --core_->partial_heads;
  }

  // The first time a request shows the token, the connection leaves the unproven ones.
  void prove() {
    if (proven_.load()) return;
    std::lock_guard lock(core_->sessions_mutex);
    proven_ = true;
    core_->resume_accepting_locked();
  }

  bool request_has_body() const {
    return parser_->chunked() || (parser_->content_length() && *parser_->content_length() > 0);
  }

  void on_header(boost::system::error_code ec) {
    reading_ = false;
    disarm();
    leave_partial();
    // Chosen to make room while its head arrived: it goes as if it had not been served.
    if (waiting_since_.exchange(kBusy) == kEvicted) return close();
    if (ec) {
      if (ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::operation_aborted ||
          ec == net::error::connection_reset || ec == net::error::bad_descriptor || !socket_.is_open())
        return close();
      HttpReply reply;
      reply.status = ec == http::error::header_limit || ec == http::error::buffer_overflow ? 431 : 400;
      keep_alive_ = false;
      head_ = false;
      return write(std::move(reply), /*drain=*/false);
    }
    auto& request = parser_->get();
    head_ = request.method() == http::verb::head;
    keep_alive_ = request.keep_alive();
    bool body_pending = request_has_body();

    // A client with the token is answered as usual, its body drained if refused so that
    // it reads the answer.
    auto refuse = [&](HttpReply reply) {
      if (body_pending) keep_alive_ = false;
      write(std::move(reply), body_pending);
    };
    // One without it is answered and let go at once: nothing of its body is read, so it
    // holds its place no longer than its answer takes.
    auto turn_away = [&](HttpReply reply) {
      keep_alive_ = false;
      write(std::move(reply), false);
    };

    auto hosts = request.equal_range(http::field::host);
    if (std::distance(hosts.first, hosts.second) != 1) return turn_away({403, "", "", ""});
    std::string_view host(hosts.first->value().data(), hosts.first->value().size());
    if (!is_visible_header_value(host) || !is_local_host(host)) return turn_away({403, "", "", ""});

    std::string_view target(request.target().data(), request.target().size());
    size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    const Route* route = nullptr;
    for (const Route& candidate : core_->router)
      if (candidate.path == path) route = &candidate;
    http::verb method = request.method();
    auto allows = [&](const Route& r) { return r.post ? method == http::verb::post : (method == http::verb::get || head_); };
    auto allow_header = [](const Route& r) { return std::string(r.post ? "POST" : "GET,HEAD"); };

    HttpRequest call;
    call.path = std::string(path);
    if (question != std::string_view::npos) call.query = std::string(target.substr(question + 1));

    // The challenge is the one request asked without the token; its connection stays open
    // so that the client sends the token on the very connection that proved the server.
    // Such a connection still counts among the unproven ones until it shows the token.
    if (route && route->token_free) {
      if (!allows(*route)) return turn_away({405, "", "", allow_header(*route)});
      if (!proven_.load()) {
        // One token-free answer per connection: the request after it must show the token.
        if (challenged_.load()) return turn_away({401, "", "", ""});
        challenged_ = true;
        // A client that checks the proof waits for it before it sends again; bytes already
        // here were sent ahead of it, and the connection ends with the answer.
        if (buffer_.size() > 0 || has_unread_bytes()) keep_alive_ = false;
      }
      return dispatch(*route, std::move(call));
    }

    if (!authorized_) return turn_away({401, "", "", ""});
    prove();

    if (!route) return refuse({404, "", "", ""});
    if (!allows(*route)) return refuse({405, "", "", allow_header(*route)});

    if (route->post) {
      auto content_type = request.find(http::field::content_type);
      if (content_type == request.end() ||
          !is_json_content_type(std::string_view(content_type->value().data(), content_type->value().size())))
        return refuse({415, "text/plain; charset=utf-8", "Expected request with `Content-Type: application/json`", ""});
      if (parser_->content_length() && *parser_->content_length() > kMaxBodyBytes)
        return refuse(too_large());
    }
    if (!body_pending) return dispatch(*route, std::move(call));

    parser_->body_limit(kMaxBodyBytes);
    auto expect = request.find(http::field::expect);
    if (expect != request.end() && boost::beast::iequals(expect->value(), "100-continue")) {
      // The client waits for this before it sends the body (libcurl does for larger
      // bodies); without it every such write would stall for the client's timeout.
      continue_.emplace(http::status::continue_, request.version());
      arm(core_->limits.transfer_timeout);
      return http::async_write(socket_, *continue_,
                               [self = shared_from_this(), route, call = std::move(call)](
                                   boost::system::error_code ec, size_t) mutable {
                                 self->continue_.reset();
                                 if (ec) return self->close();
                                 self->read_body(*route, std::move(call));
                               });
    }
    read_body(*route, std::move(call));
  }

  void read_body(const Route& route, HttpRequest call) {
    const Route* target = &route;
    arm(core_->limits.transfer_timeout);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this(), target, call = std::move(call)](boost::system::error_code ec,
                                                                                size_t) mutable {
                       self->on_body(ec, *target, std::move(call));
                     });
  }

  static HttpReply too_large() {
    return {413, "text/plain; charset=utf-8", "Failed to buffer the request body: length limit exceeded", ""};
  }

  void on_body(boost::system::error_code ec, const Route& route, HttpRequest call) {
    disarm();
    if (ec == http::error::body_limit) {
      keep_alive_ = false;
      return write(too_large(), true);
    }
    if (ec) {
      if (!socket_.is_open() || ec == http::error::end_of_stream || ec == net::error::eof ||
          ec == http::error::partial_message || ec == net::error::connection_reset ||
          ec == net::error::operation_aborted)
        return close();
      keep_alive_ = false;
      return write({400, "text/plain; charset=utf-8", "Failed to buffer the request body: " + ec.message(), ""}, true);
    }
    // Only the write route reads its body; other routes ignore what they were sent.
    if (route.post) call.body = std::move(parser_->get().body());
    dispatch(route, std::move(call));
  }

  void dispatch(const Route& route, HttpRequest call) {
    auto self = shared_from_this();
    // The session does nothing else until its answer is written, so the answer is
    // started from whichever thread completes the route (the blocking pool, as a rule):
    // the bytes leave at once instead of after a hop back to the session's thread. The
    // work guard keeps the io_context running until the write has begun.
    auto work = std::make_shared<net::executor_work_guard<tcp::socket::executor_type>>(socket_.get_executor());
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Respond respond = [self, work, answered](HttpReply reply) {
      if (answered->exchange(true)) return;
      self->write(std::move(reply), false);
      work->reset();
    };
    route.handle(std::move(call), std::move(respond));
  }

  void write(HttpReply reply, bool drain) {
    unsigned version = parser_ ? parser_->get().version() : 11;
    bool keep = keep_alive_ && !core_->stopping;
    // The head is written here rather than by a serializer: an answer is one gather write
    // of the head and the body as they stand, the body never copied into a message.
    auto status = static_cast<http::status>(reply.status);
    auto reason = http::obsolete_reason(status);
    out_body_ = std::move(reply.shared_body);
    if (!out_body_) out_text_ = std::move(reply.body);
    std::string_view body = out_body_ ? std::string_view(*out_body_) : std::string_view(out_text_);
    std::string& head = out_head_;
    head.clear();
    head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head += std::to_string(reply.status);
    head += ' ';
    head.append(reason.data(), reason.size());
    head += "\r\n";
    if (!reply.content_type.empty()) head.append("Content-Type: ").append(reply.content_type).append("\r\n");
    if (!reply.allow.empty()) head.append("Allow: ").append(reply.allow).append("\r\n");
    // HTTP/1.1 keeps a connection open unless told; HTTP/1.0 closes it unless told.
    if (version == 10 && keep) head += "Connection: keep-alive\r\n";
    if (version != 10 && !keep) head += "Connection: close\r\n";
    head.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
    std::array<net::const_buffer, 2> buffers{net::buffer(head), net::buffer(body.data(), head_ ? 0 : body.size())};
    size_t total = buffers[0].size() + buffers[1].size();
    // A client that never takes its answer would otherwise hold the connection forever.
    arm(core_->limits.transfer_timeout);
    // On the connection's own thread the answer is first offered to the kernel at once: it
    // nearly always takes all of it, and the connection then goes on to its next request
    // without a queued completion, which would cost the thread another pass of its loop.
    if (core_->contexts[context]->get_executor().running_in_this_thread()) {
      boost::system::error_code ec;
      size_t sent = socket_.write_some(buffers, ec);
      if (ec == net::error::would_block || ec == net::error::try_again) ec = {}, sent = 0;
      if (ec || sent == total) {
        // Pipelined bytes are taken up from the loop, not from within this answer.
        if (!ec && keep && !drain && buffer_.size() == 0) return written(ec, keep, drain);
        return net::post(socket_.get_executor(),
                         [self = shared_from_this(), ec, keep, drain] { self->written(ec, keep, drain); });
      }
      size_t from_head = std::min(sent, buffers[0].size());
      buffers[0] += from_head;
      buffers[1] += sent - from_head;
    }
    net::async_write(socket_, buffers, [self = shared_from_this(), keep, drain](boost::system::error_code ec, size_t) {
      self->written(ec, keep, drain);
    });
  }

  void written(boost::system::error_code ec, bool keep, bool drain) {
    out_body_.reset();
    std::string().swap(out_text_);
    disarm();
    if (ec) return close();
    if (drain) return linger();
    if (!keep) return close();
    read_next();
  }

  // Half-closes and reads what the client is still sending, so that it sees the answer.
  void linger() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime));
    drain_some();
  }

  void drain_some() {
    if (!discard_) discard_ = std::make_unique<std::array<char, 16384>>();
    socket_.async_read_some(net::buffer(*discard_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      self->lingered_ += n;
      if (ec || self->lingered_ > kLingerBytes) return self->close();
      self->drain_some();
    });
  }
};

}  // namespace

bool HttpServer::Core::make_room_locked(std::shared_ptr<Session>& victim,
                                        std::optional<std::chrono::nanoseconds>& retry_in) {
  int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  auto ticks = [](auto duration) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration).count();
  };
  const int64_t new_grace = ticks(kEvictionGrace), proof_grace = ticks(kProofGrace);
  // A session in the map is alive while the lock is held (its destructor erases it under
  // the lock, before any member goes), so its flags can be read through the key.
  size_t proven = 0, unproven = 0;
  for (auto& [session, weak] : sessions) {
    if (session->proven())
      ++proven;
    else if (session->waiting_since() != Session::kEvicted)
      ++unproven;
  }
  if (proven >= limits.max_connections) return false;
  if (unproven < limits.max_unproven) return true;
  // The unproven connection that has waited longest for a request gives way. A claim
  // fails when that one began a request meanwhile; the next oldest is tried then. Unread
  // bytes are asked of the kernel for the one chosen only, so that a full table costs one
  // system call per admission, not one per connection.
  std::vector<Session*> sending;
  for (;;) {
    Session* oldest = nullptr;
    int64_t oldest_stamp = 0;
    for (auto& [session, weak] : sessions) {
      if (session->proven()) continue;
      int64_t stamp = session->waiting_since();
      if (stamp <= 0 || (oldest && stamp >= oldest_stamp)) continue;
      if (std::find(sending.begin(), sending.end(), session) != sending.end()) continue;
      int64_t grace = session->challenged() ? proof_grace : new_grace;
      if (now - stamp < grace) {
        auto wait = std::chrono::nanoseconds(grace - (now - stamp));
        if (!retry_in || wait < *retry_in) retry_in = wait;
        continue;
      }
      oldest = session;
      oldest_stamp = stamp;
    }
    if (!oldest) return false;
    if (oldest->has_unread_bytes()) {
      sending.push_back(oldest);
      continue;
    }
    if (oldest->claim(oldest_stamp)) {
      victim = sessions[oldest].lock();
      if (victim) victim->evict();
      return true;
    }
  }
}

bool HttpServer::Core::make_partial_room_locked(Session* session, std::shared_ptr<Session>& victim) {
  if (partial_heads < limits.max_partial_heads) return true;
  int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  int64_t grace = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kEvictionGrace).count();
  for (;;) {
    Session* oldest = nullptr;
    int64_t oldest_stamp = 0;
    for (auto& [other, weak] : sessions) {
      if (other == session || other->proven() || !other->partial()) continue;
      int64_t stamp = other->waiting_since();
      if (stamp <= 0 || now - stamp < grace || (oldest && stamp >= oldest_stamp)) continue;
      oldest = other;
      oldest_stamp = stamp;
    }
    if (!oldest) return false;
    if (oldest->claim(oldest_stamp)) {
      // Its place passes on now; the connection closes on its own thread.
      if (oldest->release_partial_locked()) --partial_heads;
      victim = sessions[oldest].lock();
      if (victim) victim->evict();
      return true;
    }
  }
}

void HttpServer::Core::resume_accepting_locked() {
  if (!accept_paused || stopping) return;
  accept_paused = false;
  net::post(io(), [self = shared_from_this()] { self->retry(); });
}

void HttpServer::Core::admit(tcp::socket socket, size_t context) {
  {
    // Declared before the lock: a session released last here must not be freed under it,
    // as its destructor takes the same lock.
    std::shared_ptr<Session> victim;
    std::lock_guard lock(sessions_mutex);
    if (stopping) return;
    std::optional<std::chrono::nanoseconds> retry_in;
    if (!make_room_locked(victim, retry_in)) {
      // Neither read nor closed: the client waits as it would in the listen queue.
      parked.emplace(Parked{std::move(socket), context});
      accept_paused = true;
      if (retry_in) {
        if (!grace_timer) grace_timer = std::make_unique<net::steady_timer>(io());
        grace_timer->expires_after(*retry_in + std::chrono::milliseconds(1));
        grace_timer->async_wait([self = shared_from_this()](boost::system::error_code ec) {
          if (ec) return;
          std::lock_guard lock(self->sessions_mutex);
          self->resume_accepting_locked();
        });
      }
      return;
    }
  }
  std::make_shared<Session>(std::move(socket), shared_from_this(), context)->start();
  accept();
}

void HttpServer::Core::retry() {
  std::optional<Parked> waiting;
  {
    std::lock_guard lock(sessions_mutex);
    waiting.swap(parked);
  }
  if (waiting) return admit(std::move(waiting->socket), waiting->context);
  accept();
}

void HttpServer::Core::sweep(size_t context) {
  auto shortest = std::min({limits.idle_timeout, limits.head_timeout, limits.transfer_timeout});
  auto interval = std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  net::steady_timer& timer = *sweepers[context];
  timer.expires_after(interval);
  timer.async_wait([self = shared_from_this(), context](boost::system::error_code) {
    std::vector<std::shared_ptr<Session>> own;
    {
      std::lock_guard lock(self->sessions_mutex);
      for (auto& [key, weak] : self->sessions)
        if (key->context == context)
          if (auto session = weak.lock()) own.push_back(std::move(session));
    }
    // After the stop the sweep goes on while connections finish, then lets the thread end.
    if (self->stopping && own.empty()) return;
    int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (auto& session : own) session->expire_if_due(now);
    own.clear();
    self->sweep(context);
  });
}

void HttpServer::Core::accept() {
  if (stopping) return;
  size_t context = next_context++ % contexts.size();
  acceptor.async_accept(*contexts[context], [self = shared_from_this(), context](boost::system::error_code ec,
                                                                                   tcp::socket socket) {
    if (self->stopping) return;
    if (ec) {
      if (ec == net::error::operation_aborted) return;
      if (is_transient_accept_error(ec)) {
        auto timer = std::make_shared<net::steady_timer>(self->io(), std::chrono::milliseconds(50));
        timer->async_wait([self, timer](boost::system::error_code) {
          if (!self->stopping) self->accept();
        });
        return;
      }
      return self->fail(os_error_text(std::error_code(ec.value(), std::system_category())));
    }
    self->admit(std::move(socket), context);
  });
}

void HttpServer::Core::fail(const std::string& text) {
  begin_stop();
  if (on_failure) on_failure(text);
}

void HttpServer::Core::begin_stop() {
  if (stopping.exchange(true)) return;
  net::post(io(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor.close(ignored);
    {
      std::lock_guard lock(self->sessions_mutex);
      if (self->grace_timer) self->grace_timer->cancel();
    }
    for (auto& sweeper : self->sweepers)
      net::post(sweeper->get_executor(), [self, timer = sweeper.get()] { timer->cancel(); });
    for (auto& guard : self->idle_guards) guard.reset();
    std::vector<std::shared_ptr<Session>> live;
    std::optional<Parked> waiting;
    {
      std::lock_guard lock(self->sessions_mutex);
      for (auto& [key, weak] : self->sessions)
        if (auto session = weak.lock()) live.push_back(std::move(session));
      waiting.swap(self->parked);
    }
    if (waiting) waiting->socket.close(ignored);
    for (auto& session : live) net::post(session->executor(), [session] { session->on_stop(); });
  });
}

HttpServer::HttpServer() : core_(std::make_shared<Core>()) {}

HttpServer::~HttpServer() = default;

std::error_code HttpServer::listen(uint16_t port) {
  boost::system::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  auto failed = [&] {
    boost::system::error_code ignored;
    core_->acceptor.close(ignored);
    return std::error_code(ec.value(), std::system_category());
  };
  core_->acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed();
  core_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return failed();
  core_->acceptor.bind(endpoint, ec);
  if (ec) return failed();
  core_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failed();
  return {};
}

Result<uint16_t> HttpServer::local_port() const {
  boost::system::error_code ec;
  auto endpoint = core_->acceptor.local_endpoint(ec);
  if (ec) return os_failure(std::error_code(ec.value(), std::system_category()));
  return endpoint.port();
}

void HttpServer::set_limits(const ServerLimits& limits) { core_->limits = limits; }

namespace {

// The caps count on a descriptor per connection besides the program's own; the usual soft
// limit of 1024 would refuse accepts and note reads long before them. Raised as far as the
// hard limit allows, never lowered.
void raise_descriptor_limit(const ServerLimits& limits) {
  rlimit current{};
  if (::getrlimit(RLIMIT_NOFILE, &current) != 0) return;
  rlim_t wanted = limits.max_connections + limits.max_unproven + 1024;
  if (current.rlim_cur != RLIM_INFINITY && current.rlim_cur < wanted) {
    rlimit raised = current;
    raised.rlim_cur = current.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, current.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &raised);
  }
}

}  // namespace

void HttpServer::serve(Router router, std::string token, std::function<void(const std::string&)> on_failure) {
  raise_descriptor_limit(core_->limits);
  core_->router = std::move(router);
  core_->token = std::move(token);
  core_->on_failure = std::move(on_failure);
  for (auto& context : core_->contexts) core_->idle_guards.push_back(net::make_work_guard(*context));
  core_->accept();
  for (size_t context = 0; context < core_->contexts.size(); ++context) {
    core_->sweepers.push_back(std::make_unique<net::steady_timer>(*core_->contexts[context]));
    core_->sweep(context);
  }
  std::lock_guard lock(core_->threads_mutex);
  for (auto& context : core_->contexts) {
    ++core_->running_threads;
    std::thread([core = core_, context = context.get()] {
      context->run();
      std::lock_guard lock(core->threads_mutex);
      if (--core->running_threads == 0) core->threads_done.notify_all();
    }).detach();
  }
}

void HttpServer::stop() { core_->begin_stop(); }

void HttpServer::wait() {
  std::unique_lock lock(core_->threads_mutex);
  core_->threads_done.wait(lock, [this] { return core_->running_threads == 0; });
}

}  // namespace quivet::agent_server

#include "quivet_client/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace quivet::client {

namespace {

using Clock = std::chrono::steady_clock;

// A head this long is no answer of the agent server.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// Nor a chunk-size line or a trailer line this long.
constexpr size_t kMaxLineBytes = 4 * 1024;
constexpr size_t kReadBytes = 64 * 1024;

enum class Wait { Ready, TimedOut, Failed };

// Waits until the socket is ready or the deadline passes. The remaining time is worked out anew on
// each turn, so a signal that interrupts the poll neither ends the wait nor lengthens it.
Wait wait_for(int fd, short events, Deadline deadline) {
  for (;;) {
    // Rounded up, because 0.4 ms cut down to 0 would count as a timeout before the deadline is
    // reached.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::TimedOut;
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wait::Failed;
    // Errors and hang-ups are ready too: the next read or write reports them.
    if (ready > 0) return Wait::Ready;
  }
}

enum class Read { Data, End, TimedOut, Failed };

// Appends what the peer sent next.
Read read_more(int fd, std::string& into, Deadline deadline, int& error) {
  for (;;) {
    Wait waited = wait_for(fd, POLLIN, deadline);
    if (waited == Wait::TimedOut) return Read::TimedOut;
    if (waited == Wait::Failed) {
      error = errno;
      return Read::Failed;
    }
    size_t before = into.size();
    // Grown by a full read first and cut back to what arrived, so a failed recv, which returns -1,
    // leaves the earlier bytes as they were. Growing can move the storage, so string views into
    // the buffer do not survive this call.
    into.resize(before + kReadBytes);
    ssize_t got = ::recv(fd, into.data() + before, kReadBytes, 0);
    into.resize(before + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got > 0) return Read::Data;
    if (got == 0) return Read::End;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    error = errno;
    // A reset ends the stream as a close does, only less politely.
    return errno == ECONNRESET ? Read::End : Read::Failed;
  }
}

// Tries to send first and waits only when the socket takes no more, so the deadline comes into
// play just there. After false, part of the request may already have gone out.
bool send_all(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_for(fd, POLLOUT, deadline) != Wait::Ready) return false;
      continue;
    }
    return false;
  }
  return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The comma-separated elements of a header value, trimmed, empty ones left out.
std::vector<std::string_view> list_elements(std::string_view value) {
  std::vector<std::string_view> elements;
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view element = trim(value.substr(0, comma));
    if (!element.empty()) elements.push_back(element);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return elements;
}

// Accepts digits only, so a sign or an inner space fails. Eighteen digits stay below 10^18, which
// fits in 64 bits, so the sum cannot overflow. After a failure, out may hold a partial number.
bool parse_decimal(std::string_view text, uint64_t& out) {
  if (text.empty() || text.size() > 18) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

struct Head {
  long status = 0;
  bool http10 = false;
  std::optional<uint64_t> content_length;
  bool chunked = false;
  bool transfer_encoded = false;
  bool close = false;
  bool keep_alive = false;
  std::string error;  // a head that is HTTP but cannot be followed
};

// Parses "HTTP/1.x NNN ..." and the header lines; nothing when it is no HTTP answer.
std::optional<Head> parse_head(std::string_view head) {
  size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.") || status_line[7] < '0' ||
      status_line[7] > '9' || status_line[8] != ' ')
    return std::nullopt;
  std::string_view code = status_line.substr(9, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (status_line.size() > 12 && status_line[12] != ' ') return std::nullopt;
  Head parsed;
  parsed.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  parsed.http10 = status_line[7] == '0';
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    size_t colon = line.find(':');
    // A line that starts with a blank would continue the header before it; such folding is
    // refused, not joined.
    if (colon == 0 || colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') {
      parsed.error = "malformed header line";
      return parsed;
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(name, "content-length")) {
      uint64_t length = 0;
      // A repeated header is accepted when the values agree: 5 and 5 pass, while 5 and 6 leave the
      // end of the body in doubt and fail.
      if (!parse_decimal(value, length) || (parsed.content_length && *parsed.content_length != length)) {
        parsed.error = "invalid Content-Length";
        return parsed;
      }
      parsed.content_length = length;
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
      auto codings = list_elements(value);
      if (codings.empty()) continue;
      parsed.transfer_encoded = true;
      // The last coding decides: "gzip, chunked" is read chunk by chunk, while "chunked, gzip" is
      // read until the connection closes.
      parsed.chunked = equals_ignoring_case(codings.back(), "chunked");
    } else if (equals_ignoring_case(name, "connection")) {
      for (std::string_view option : list_elements(value)) {
        if (equals_ignoring_case(option, "close")) parsed.close = true;
        if (equals_ignoring_case(option, "keep-alive")) parsed.keep_alive = true;
      }
    }
  }
  return parsed;
}

// Reads the body that follows the head in `in` from `at`.
class BodyReader {
 public:
  // Keeps references to the buffer and the answer, so both must outlive the reader.
  BodyReader(int fd, std::string& in, size_t at, Deadline deadline, size_t limit, HttpAnswer& answer)
      : fd_(fd), in_(in), at_(at), deadline_(deadline), limit_(limit), answer_(answer) {}

  // Complete when the whole body is in answer.body; `leftover` tells whether bytes
  // followed it.
  void by_length(uint64_t length) {
    answer_.announced = length;
    if (length > limit_) return too_large();
    answer_.body.reserve(static_cast<size_t>(length));
    for (;;) {
      // Takes no more than the body still lacks. With a length of 10 and 14 bytes waiting, 10 are
      // taken and 4 stay behind, which leftover then reports.
      size_t take = std::min<size_t>(in_.size() - at_, static_cast<size_t>(length) - answer_.body.size());
      answer_.body.append(in_, at_, take);
      at_ += take;
      if (answer_.body.size() == length) return complete();
      if (!more()) return;
    }
  }

  // A body that ends with the connection cannot be told whole from cut short, so it is
  // read (for its size) but never passes for a complete one.
  void until_closed() {
    for (;;) {
      answer_.body.append(in_, at_, in_.size() - at_);
      at_ = in_.size();
      if (answer_.body.size() > limit_) return too_large();
      in_.clear();
      at_ = 0;
      int error = 0;
      Read got = read_more(fd_, in_, deadline_, error);
      if (got == Read::End)
        return unreadable("it gave no length, so a cut-off answer could not be told from a whole one");
      if (got == Read::TimedOut) return unreadable("timed out");
      if (got == Read::Failed) return unreadable(std::strerror(error));
    }
  }

  // Alternates between a size line, that many bytes and the line break that closes them, until a
  // chunk of size 0. Bytes move to the body as they arrive, so a chunk need not fit in the buffer.
  void chunked() {
    for (;;) {
      std::string_view line;
      if (!next_line(line)) return;
      // An extension after the semicolon is ignored: "1a;x=y" leaves 1a, which the loop below
      // turns into 1 * 16 + 10 = 26.
      std::string_view digits = trim(line.substr(0, line.find(';')));
      // Fifteen hex digits make at most 60 bits, so size cannot overflow.
      if (digits.empty() || digits.size() > 15) return unreadable("malformed chunk size");
      uint64_t size = 0;
      for (char c : digits) {
        int value = c >= '0' && c <= '9' ? c - '0' : lower(c) >= 'a' && lower(c) <= 'f' ? lower(c) - 'a' + 10 : -1;
        if (value < 0) return unreadable("malformed chunk size");
        size = size * 16 + static_cast<uint64_t>(value);
      }
      if (size == 0) {
        // Trailer lines up to the empty one.
        for (;;) {
          if (!next_line(line)) return;
          if (line.empty()) return complete();
        }
      }
      // The body never exceeds the limit here, so the subtraction cannot wrap. With a limit of 100
      // and a body of 90, a chunk of 10 passes and one of 11 is refused.
      if (size > limit_ - answer_.body.size()) return too_large();
      uint64_t wanted = answer_.body.size() + size;
      while (answer_.body.size() < wanted) {
        size_t take = std::min<size_t>(in_.size() - at_, static_cast<size_t>(wanted - answer_.body.size()));
        answer_.body.append(in_, at_, take);
        at_ += take;
        if (answer_.body.size() < wanted && !more()) return;
      }
      if (!next_line(line)) return;
      if (!line.empty()) return unreadable("malformed chunk");
    }
  }

  bool leftover() const { return at_ < in_.size(); }

 private:
  void complete() {
    answer_.outcome = HttpAnswer::Outcome::Complete;
    answer_.received = answer_.body.size();
  }
  void too_large() {
    answer_.outcome = HttpAnswer::Outcome::TooLarge;
    answer_.body.clear();
  }
  // The size is noted before the body is dropped, so a caller learns how much came but gets no
  // partial bytes.
  void unreadable(std::string reason) {
    answer_.outcome = HttpAnswer::Outcome::Unreadable;
    answer_.reason = std::move(reason);
    answer_.received = answer_.body.size();
    answer_.body.clear();
  }
  void cut_off() {
    answer_.outcome = HttpAnswer::Outcome::CutOff;
    answer_.received = answer_.body.size();
    answer_.body.clear();
  }

  // Reads more into the buffer; false (with the outcome set) when nothing more comes.
  bool more() {
    if (at_ == in_.size()) {
      in_.clear();
      at_ = 0;
    }
    int error = 0;
    Read got = read_more(fd_, in_, deadline_, error);
    if (got == Read::Data) return true;
    if (got == Read::End) cut_off();
    if (got == Read::TimedOut) unreadable("timed out");
    if (got == Read::Failed) unreadable(std::strerror(error));
    return false;
  }

  // The view points into the buffer and holds only until the next call that reads or erases. The
  // search starts again at the first unread byte after each read, so a CR and LF split over two
  // reads are still found.
  bool next_line(std::string_view& line) {
    for (;;) {
      size_t end = in_.find("\r\n", at_);
      if (end != std::string::npos) {
        line = std::string_view(in_).substr(at_, end - at_);
        at_ = end + 2;
        return true;
      }
      if (in_.size() - at_ > kMaxLineBytes) {
        unreadable("malformed chunk");
        return false;
      }
      if (at_ > 0) {
        in_.erase(0, at_);
        at_ = 0;
      }
      if (!more()) return false;
    }
  }

  int fd_;
  std::string& in_;
  size_t at_;
  Deadline deadline_;
  size_t limit_;
  HttpAnswer& answer_;
};

}  // namespace

std::optional<LoopbackConnection> LoopbackConnection::open(uint16_t port, std::chrono::milliseconds connect_timeout,
                                                           Deadline deadline) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // From here the object owns the descriptor, so each early return below closes it.
  LoopbackConnection connection(fd);
  // Each request leaves in one write; nothing is gained by holding back its last segment.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return connection;
  // A connect interrupted by a signal goes on in the background just like one in progress, so both
  // wait for the result.
  if (errno != EINPROGRESS && errno != EINTR) return std::nullopt;
  if (wait_for(fd, POLLOUT, std::min(deadline, Clock::now() + connect_timeout)) != Wait::Ready) return std::nullopt;
  // A socket becomes writable after a failed connect too; SO_ERROR tells the two apart.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return std::nullopt;
  return connection;
}

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
  std::swap(fd_, other.fd_);
  return *this;
}

LoopbackConnection::~LoopbackConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// When no head can be parsed, the answer goes back with just received set; otherwise status is
// filled in and the outcome says how the body ended. One deadline covers the request, the head and
// the body together.
HttpAnswer LoopbackConnection::exchange(std::string_view request, Deadline deadline, size_t body_limit) {
  HttpAnswer answer;
  // A server may answer and close before it has taken the whole request (a refusal);
  // that answer is still read.
  bool sent = send_all(fd_, request, deadline);

  std::string in;
  std::optional<Head> head;
  size_t body_at = 0;
  for (;;) {
    size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = parse_head(std::string_view(in).substr(0, end));
      if (!head) {
        answer.received = in.size();
        return answer;
      }
      // Interim answers (100 Continue and the like) come before the real one.
      if (head->status >= 100 && head->status <= 199 && head->status != 101 && head->error.empty()) {
        // The real head may already be in the buffer, so the search runs again before another
        // read. 101 is not skipped, as the connection changes protocol after it.
        in.erase(0, end + 4);
        head.reset();
        continue;
      }
      body_at = end + 4;
      break;
    }
    answer.received = in.size();
    if (in.size() > kMaxHeadBytes) return answer;
    int error = 0;
    if (read_more(fd_, in, deadline, error) != Read::Data) {
      answer.received = in.size();
      return answer;
    }
  }

  answer.status = head->status;
  if (!head->error.empty()) {
    answer.outcome = HttpAnswer::Outcome::Unreadable;
    answer.reason = head->error;
    return answer;
  }
  BodyReader reader(fd_, in, body_at, deadline, body_limit, answer);
  bool delimited_by_close = false;
  // These answers have no body whatever their headers say; reading for one could wait until the
  // deadline.
  if ((head->status >= 100 && head->status <= 199) || head->status == 204 || head->status == 304) {
    answer.outcome = HttpAnswer::Outcome::Complete;
  } else if (head->chunked) {
    reader.chunked();
  } else if (head->content_length && !head->transfer_encoded) {
    reader.by_length(*head->content_length);
  } else {
    delimited_by_close = true;
    reader.until_closed();
  }
  // HTTP/1.0 closes unless keep-alive is named; later versions stay open unless close is named.
  bool keeps = head->http10 ? head->keep_alive && !head->close : !head->close;
  // Bytes left over would be read as the start of the next answer, and a request sent in part
  // would run into the next one, so either rules out reuse.
  answer.reusable = answer.outcome == HttpAnswer::Outcome::Complete && sent && keeps && !delimited_by_close &&
                    !reader.leftover();
  return answer;
}

}  // namespace quivet::client

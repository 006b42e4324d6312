#include "quivet_client/discovery.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "quivet/known_folders.hpp"
#include "quivet/strict_json.hpp"
#include "quivet/text.hpp"

namespace quivet::client {

Result<std::filesystem::path> cli_json_path() {
  auto dir = app_config_dir();
  if (!dir) return make_error("could not resolve the OS config dir");
  return *dir / "cli.json";
}

bool is_header_safe_token(std::string_view token) {
  for (char c : token)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

std::optional<CliJson> parse_cli_json(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  json::Decoder decoder(json::Decoder::Positions::Include);
  CliJson record;
  auto text_into = [&](std::string* out) {
    return [&decoder, out](const json::Value& value) -> Status {
      QUIVET_ASSIGN_OR_RETURN(*out, decoder.string(value));
      return {};
    };
  };
  Status status = decoder.record(*parsed, "struct CliJson",
                                 {
                                     {"version", true, text_into(&record.version)},
                                     {"port", true,
                                      [&](const json::Value& value) -> Status {
                                        QUIVET_ASSIGN_OR_RETURN(uint64_t port,
                                                                decoder.unsigned_integer(value, 0xFFFF, "u16"));
                                        record.port = static_cast<uint16_t>(port);
                                        return {};
                                      }},
                                     {"token", true, text_into(&record.token)},
                                     {"appIdentifier", true, text_into(&record.app_identifier)},
                                     {"pid", false,
                                      [&](const json::Value& value) -> Status {
                                        QUIVET_ASSIGN_OR_RETURN(uint64_t pid,
                                                                decoder.unsigned_integer(value, 0xFFFFFFFF, "u32"));
                                        record.pid = static_cast<uint32_t>(pid);
                                        return {};
                                      }},
                                 });
  if (!status) return std::nullopt;
  // A control character or a line break in the token could end the header early and
  // start another one; such a file is as unusable as a malformed one.
  if (!is_header_safe_token(record.token)) return std::nullopt;
  return record;
}

namespace {

// Socket inodes of the listeners on `port` in one /proc/net/tcp* table whose local
// address can take a connection to 127.0.0.1: the loopback itself, the wildcard, and in
// tcp6 the wildcard and the IPv4-mapped forms of both. A listener on another address is
// no concern of ours.
void loopback_listeners(const std::filesystem::path& table, uint16_t port, bool ipv6, std::set<unsigned long>& out) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (state != "0A") continue;  // LISTEN
    size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    std::string address = local.substr(0, colon);
    bool reachable = ipv6 ? address == std::string(32, '0') || address == "0000000000000000FFFF000000000000" ||
                                address == "0000000000000000FFFF00000100007F"
                          : address == "00000000" || address == "0100007F";
    if (reachable) out.insert(inode);
  }
}

}  // namespace

bool listener_belongs_to(uint16_t port, uint32_t pid, const std::filesystem::path& proc_root) {
  std::set<unsigned long> listeners;
  loopback_listeners(proc_root / "net" / "tcp", port, false, listeners);
  loopback_listeners(proc_root / "net" / "tcp6", port, true, listeners);
  if (listeners.empty()) return false;
  std::filesystem::path fd_folder = proc_root / std::to_string(pid) / "fd";
  DIR* folder = ::opendir(fd_folder.c_str());
  if (!folder) return false;
  std::set<unsigned long> owned;
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    char target[128];
    ssize_t length = ::readlinkat(::dirfd(folder), entry->d_name, target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && listeners.contains(inode)) owned.insert(inode);
  }
  ::closedir(folder);
  return owned.size() == listeners.size();
}

std::optional<CliJson> read_cli_json(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a link at the file itself, so its target is never read, not
  // even when the link appears after a first look.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return parse_cli_json(text);
}

}  // namespace quivet::client

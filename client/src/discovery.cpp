#include "quivet_client/discovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quivet/atomic_file.hpp"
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
                                 });
  if (!status) return std::nullopt;
  // A control character or a line break in the token could end the header early and
  // start another one; such a file is as unusable as a malformed one.
  if (!is_header_safe_token(record.token)) return std::nullopt;
  return record;
}

std::optional<CliJson> read_cli_json(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a link at the file itself, so its target is never read, not even
  // when the link appears after a first look. O_NONBLOCK keeps a FIFO (or a device) put
  // in the file's place from holding the command on the open; the fstat then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  // The reader stops at the size the file had here, so the cap holds for a growing file too.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= kMaxCliJsonBytes) {
    if (auto read = read_file_descriptor(fd)) text = std::move(*read);
  }
  ::close(fd);
  if (!text) return std::nullopt;
  return parse_cli_json(*text);
}

}  // namespace quivet::client

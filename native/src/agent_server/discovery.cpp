/*
 * Keeps the bearer token and the connection file in the application's configuration folder. Both
 * are written through one helper that replaces the whole file with private permissions, and read
 * back through one that treats an unacceptable file as absent. The token is loaded first, or
 * created when no valid one is stored, and then goes into cli.json with the port. Conditional
 * removal rebuilds that same text and compares it with what is on disk, so writing and recognising
 * the file depend on one function.
 */
#include "agent_server/discovery.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "agent_server/tools_logic.hpp"
#include "quivet/atomic_file.hpp"
#include "quivet/known_folders.hpp"
#include "quivet/json_writer.hpp"
#include "quivet/os_error.hpp"
#include "quivet/random.hpp"

namespace quivet::agent_server {

namespace fs = std::filesystem;

namespace {

Result<fs::path> config_folder(const App& app) {
  auto dir = app.config_dir();
  if (!dir) {
    Error failure = std::move(dir).take_error();
    failure.message = "config dir: " + failure.message;
    return failure;
  }
  return std::move(dir).value();
}

// Reads a regular file that this user owns and nobody else may read, without
// following a link. Anything else counts as no file.
std::optional<std::string> read_private_file(const fs::path& path) {
  // Beyond 64 KiB is far beyond any valid content.
  auto text = read_checked_file(path, FileAcceptance{.max_size = 65536, .private_to_user = true});
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Only the user may read what is written here (0600), and a stale temporary file is
// replaced rather than followed.
Status replace_private_file(const fs::path& target, std::string_view bytes, std::string_view label) {
  const std::string create = "create " + std::string(label) + " tmp", write = "write " + std::string(label),
                    commit = "commit " + std::string(label);
  // The parent is not created here: both callers run ensure_folder first, which reports a folder
  // failure in its own words.
  return atomic_replace(target, bytes,
                        AtomicWriteOptions{.temporary = fs::path(target.native() + ".tmp"),
                                           .temporary_name = TemporaryName::ReplaceStale,
                                           .mode = 0600,
                                           .create_parent = false,
                                           .words = AtomicFailureWords{.create_parent = create,
                                                                       .write_temporary = write,
                                                                       .commit = commit,
                                                                       .create_temporary = create,
                                                                       .path = false}});
}

Status ensure_folder(const fs::path& folder, std::string_view label) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  // An error from the check above is not final: this call overwrites `ec`, and its result alone
  // decides.
  fs::create_directories(folder, ec);
  if (ec) return os_failure(ec, "create " + std::string(label) + " dir: ");
  return {};
}

}  // namespace

std::string generate_token() {
  std::string token;
  for (int i = 0; i < 2; ++i) {
    std::string uuid = uuid_v4();
    // A UUID has 36 characters; without its 4 hyphens 32 remain, and two passes give the 64 that
    // is_valid_token demands.
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    token += uuid;
  }
  return token;
}

bool is_valid_token(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Result<std::string> load_or_create_token(const App& app) {
  QUIVET_ASSIGN_OR_RETURN(fs::path folder, config_folder(app));
  fs::path path = folder / "mcp-token";
  if (auto stored = read_private_file(path)) {
    std::string_view trimmed = trim_white_space(*stored);
    // Surrounding white space, such as a newline left by an editor, does not invalidate the token.
    // `trimmed` points into `stored`, so it is copied before that goes out of scope.
    if (is_valid_token(trimmed)) return std::string(trimmed);
  }
  QUIVET_TRY(ensure_folder(folder, "token"));
  std::string token = generate_token();
  QUIVET_TRY(replace_private_file(path, token, "token"));
  return token;
}

Result<fs::path> app_cli_json_path(const App& app) {
  QUIVET_ASSIGN_OR_RETURN(fs::path folder, config_folder(app));
  return folder / "cli.json";
}

std::string cli_json_text(uint16_t port, std::string_view token) {
  // The ordered type keeps the fields in the order they are added. The text must come out
  // identical for the same port and token, because remove_cli_json_if_describes compares it byte
  // for byte.
  nlohmann::ordered_json out;
  out["port"] = port;
  out["token"] = token;
  out["version"] = kAgentInterfaceVersion;
  out["appIdentifier"] = kAppIdentifier;
  return json::compact(out);
}

Status write_cli_json(const App& app, uint16_t port, std::string_view token) {
  QUIVET_ASSIGN_OR_RETURN(fs::path path, app_cli_json_path(app));
  QUIVET_TRY(ensure_folder(path.parent_path(), "cli.json"));
  return replace_private_file(path, cli_json_text(port, token), "cli.json");
}

Status remove_cli_json(const App& app) {
  QUIVET_ASSIGN_OR_RETURN(fs::path path, app_cli_json_path(app));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_failure(errno, "remove cli.json: ");
  return {};
}

Status remove_cli_json_if_describes(const App& app, uint16_t port, std::string_view token) {
  QUIVET_ASSIGN_OR_RETURN(fs::path path, app_cli_json_path(app));
  auto stored = read_private_file(path);
  // The whole text has to match, version and identifier included: a file with our port and token
  // but another version stays where it is. A file that is missing or not private also counts as
  // not ours, and that is success.
  if (!stored || *stored != cli_json_text(port, token)) return {};
  return remove_cli_json(app);
}

}  // namespace quivet::agent_server

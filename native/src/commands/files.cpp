/*
 * Answers the page's file commands: the table at the end ties a command name to a wrapper, which
 * reads the named arguments, finds the vault by its id and passes both to a vault operation.
 * Operations on the vault's own files go through args::run_now, while the hand-offs to the desktop
 * go through args::run_in_task. A hand-off first resolves the relative path against the vault and
 * checks that something is there, so the desktop is not asked to open a path that is absent. A web
 * address belongs to no vault and has its scheme checked instead.
 */
#include "commands/files.hpp"

#include <array>
#include <sys/stat.h>

#include "command_call/args.hpp"
#include "platform/handoffs.hpp"
#include "platform/reveal.hpp"
#include "vault/base64.hpp"
#include "vault/text.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link whose target is gone counts as absent. So does a path
// that cannot be examined, for instance below a folder that denies access.
bool exists_following_links(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// A string_view cannot be joined to a string with +, so the error messages take an owning copy.
std::string text_of(std::string_view view) { return std::string(view); }

// An absolute path for the desktop services, without the separator the vault folder
// carries when the empty relative path names it.
fs::path for_desktop(const fs::path& resolved) {
  // "/home/a/notes/" becomes "/home/a/notes". The size test keeps the root folder: "/" stays "/"
  // instead of becoming empty.
  std::string text = resolved.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // A path that is still relative is completed from the current directory; an absolute one passes
  // through, and links are not resolved.
  return fs::absolute(fs::path(text));
}

}  // namespace

// The ordered JSON type keeps insertion order, so sizeBytes comes before modifiedMs.
nlohmann::ordered_json file_stat_to_json(const FileStat& stat) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sizeBytes"] = stat.size_bytes;
  out["modifiedMs"] = stat.modified_ms;
  return out;
}

// The order of steps decides the error: a path that resolve_vault_path refuses returns that error
// unchanged, a missing one gives NotFound with the relative path as the page sent it, and a
// desktop failure is rebuilt from its text behind a prefix.
Status open_vault_path_external(App& app, const Vault& vault, std::string_view relative_path) {
  QUIVET_ASSIGN_OR_RETURN(fs::path path, resolve_vault_path(vault, relative_path));
  if (!exists_following_links(path)) return make_error(ErrorKind::NotFound, "Path not found: " + text_of(relative_path));
  Status opened = platform::open_with_default_app(app, for_desktop(path).string());
  if (!opened) return make_error("Failed to open file: " + opened.error());
  return {};
}

// Takes the same steps as open_vault_path_external. As the existence check follows links, a
// dangling link is reported as not found and is not shown in the file manager.
Status reveal_vault_path(App& app, const Vault& vault, std::string_view relative_path) {
  QUIVET_ASSIGN_OR_RETURN(fs::path path, resolve_vault_path(vault, relative_path));
  if (!exists_following_links(path)) return make_error(ErrorKind::NotFound, "Path not found: " + text_of(relative_path));
  Status revealed = platform::reveal_in_file_manager(app, for_desktop(path));
  if (!revealed) return make_error("Failed to reveal file: " + revealed.error());
  return {};
}

Result<std::string> validate_open_url(std::string_view url) {
  // Trimming comes before the control character test, so a line feed at the end of a pasted
  // address is dropped, while one in the middle leads to a refusal.
  std::string trimmed = text::trim(url);
  if (trimmed.empty()) return make_error(ErrorKind::InvalidInput, "Refused to open empty URL");
  if (text::has_control_character(trimmed))
    return make_error(ErrorKind::InvalidInput, "Refused to open URL with control characters: " + text_of(url));
  // The scheme is compared in lower case, so HTTPS in capitals passes. The lower-case copy serves
  // this test alone: the address is returned with its own case, because paths and queries can
  // depend on it.
  std::string lower = text::ascii_lower(trimmed);
  // A list of what is accepted: another scheme, such as file or mailto, or an address with no
  // scheme at all, ends in the refusal.
  if (!lower.starts_with("http://") && !lower.starts_with("https://"))
    return make_error(ErrorKind::InvalidInput, "Refused to open non-http(s) URL: " + text_of(url));
  return trimmed;
}

Status open_url_checked(App& app, std::string_view url) {
  // From here on the trimmed address is used, so the browser receives exactly the text that passed
  // the check.
  QUIVET_ASSIGN_OR_RETURN(std::string trimmed, validate_open_url(url));
  Status opened = platform::open_in_browser(app, trimmed);
  if (!opened) return make_error("Failed to open URL: " + opened.error());
  return {};
}

namespace {

// Each vault command finds its vault first and answers with that error unchanged.
template <class Body>
auto with_vault(Body body) {
  // The body is captured by value, so the returned function stays usable after with_vault has
  // ended. The vault lives in this function's own frame, so a body may use the reference it gets
  // until it returns but must not keep it.
  return [body](App* app, const std::string& vault_id, auto&&... rest) {
    auto vault = resolve_vault(*app, vault_id);
    using Out = decltype(body(*app, vault.value(), rest...));
    // Out is the body's own return type, so a failed lookup and the body's answer leave as one
    // type, for example Status for file_write and Result<std::string> for asset_write. The
    // decltype above evaluates nothing, so vault.value() is first read after this test.
    if (!vault) return Out(std::move(vault).take_error());
    return body(*app, vault.value(), rest...);
  };
}

void wrap_file_read(CommandCall&& call) {
  args::run_now(call, with_vault([](App&, const Vault& v, const std::string& p) { return read_vault_file(v, p); }),
                args::app(), args::text("vaultId"), args::text("relativePath"));
}

void wrap_file_write(CommandCall&& call) {
  args::run_now(call,
                with_vault([](App&, const Vault& v, const std::string& p, const std::string& content) {
                  return write_vault_file(v, p, content);
                }),
                args::app(), args::text("vaultId"), args::text("relativePath"), args::text("content"));
}

void wrap_file_stat(CommandCall&& call) {
  args::run_now(call,
                with_vault([](App&, const Vault& v, const std::string& p) -> Result<nlohmann::ordered_json> {
                  // A failed stat leaves the lambda here with its error. The explicit return type
                  // is needed because the two exits, an error and a JSON object, have different
                  // types.
                  QUIVET_ASSIGN_OR_RETURN(FileStat stat, stat_vault_file(v, p));
                  return file_stat_to_json(stat);
                }),
                args::app(), args::text("vaultId"), args::text("relativePath"));
}

// Serves the operations that take a vault and one path and return a Status. The operation is a
// template argument and not a captured value, so each instance is a plain function that fits a
// table row.
template <Status (*Body)(const Vault&, std::string_view)>
void wrap_path_status(CommandCall&& call) {
  args::run_now(call, with_vault([](App&, const Vault& v, const std::string& p) { return Body(v, p); }), args::app(),
                args::text("vaultId"), args::text("relativePath"));
}

void wrap_file_rename(CommandCall&& call) {
  args::run_now(call,
                with_vault([](App&, const Vault& v, const std::string& from, const std::string& to) {
                  // Both names are plain strings, so swapping them would still compile; the old
                  // path must come first.
                  return rename_vault_path(v, from, to);
                }),
                args::app(), args::text("vaultId"), args::text("oldPath"), args::text("newPath"));
}

void wrap_file_duplicate(CommandCall&& call) {
  args::run_now(call,
                with_vault([](App&, const Vault& v, const std::string& p) { return duplicate_vault_file(v, p); }),
                args::app(), args::text("vaultId"), args::text("relativePath"));
}

void wrap_file_read_base64(CommandCall&& call) {
  args::run_now(call,
                with_vault([](App&, const Vault& v, const std::string& p) {
                  // The limit is a constant passed from here, so the page has no argument with
                  // which to change it.
                  return read_vault_file_base64(v, p, kMaxBase64Bytes);
                }),
                args::app(), args::text("vaultId"), args::text("relativePath"));
}

void wrap_file_import(CommandCall&& call) {
  args::run_now(call,
                with_vault([](App&, const Vault& v, const std::vector<std::string>& sources, const std::string& parent) {
                  return import_markdown_files(v, sources, parent);
                }),
                args::app(), args::text("vaultId"), args::texts("sourcePaths"), args::text("targetParent"));
}

void wrap_asset_write(CommandCall&& call) {
  args::run_now(call,
                with_vault([](App&, const Vault& v, const std::string& doc, const std::string& assets,
                              const std::string& name, const std::string& data) -> Result<std::string> {
                  // Decoding comes before write_asset, so text that is not valid base64 is
                  // answered with an error and no asset is written.
                  auto bytes = base64_decode(data);
                  if (!bytes) return make_error("Invalid base64: " + bytes.error());
                  return write_asset(v, doc, assets, name, *bytes);
                }),
                args::app(), args::text("vaultId"), args::text("docRelativePath"), args::text("assetsDir"),
                args::text("fileName"), args::text("dataBase64"));
}

void wrap_file_open_external(CommandCall&& call) {
  // The call is moved into the task, whereas run_now is given it by reference. Nothing in this
  // wrapper may use the call after this statement.
  args::run_in_task(std::move(call),
                    with_vault([](App& app, const Vault& v, const std::string& p, const std::optional<std::string>&) {
                      // The chosen application is not offered on this platform.
                      return open_vault_path_external(app, v, p);
                    }),
                    args::app(), args::text("vaultId"), args::text("relativePath"), args::optional_text("withApp"));
}

void wrap_file_reveal(CommandCall&& call) {
  args::run_in_task(
      std::move(call),
      with_vault([](App& app, const Vault& v, const std::string& p) { return reveal_vault_path(app, v, p); }),
      args::app(), args::text("vaultId"), args::text("relativePath"));
}

void wrap_url_open(CommandCall&& call) {
  // with_vault is left out because an address needs no vault; the app is passed on for the desktop
  // service.
  args::run_in_task(std::move(call), [](App* app, const std::string& url) { return open_url_checked(*app, url); },
                    args::app(), args::text("url"));
}

// The mode of a row must agree with its wrapper: the Loop rows use run_now and the Task rows
// run_in_task. The array size has to follow the list, since a size that is too large compiles and
// leaves empty rows at the end.
const std::array<CommandRow, 16> kRows = {{
    {"file_read", CommandMode::Loop, wrap_file_read},
    {"file_write", CommandMode::Loop, wrap_file_write},
    {"file_create", CommandMode::Loop, wrap_path_status<create_vault_file>},
    {"file_delete", CommandMode::Loop, wrap_path_status<delete_vault_file>},
    {"file_rename", CommandMode::Loop, wrap_file_rename},
    {"folder_create", CommandMode::Loop, wrap_path_status<create_vault_subfolder>},
    {"folder_delete", CommandMode::Loop, wrap_path_status<delete_vault_subfolder>},
    {"file_duplicate", CommandMode::Loop, wrap_file_duplicate},
    {"file_import", CommandMode::Loop, wrap_file_import},
    {"file_stat", CommandMode::Loop, wrap_file_stat},
    {"file_read_base64", CommandMode::Loop, wrap_file_read_base64},
    {"file_open_external", CommandMode::Task, wrap_file_open_external},
    {"file_reveal_in_finder", CommandMode::Task, wrap_file_reveal},
    {"asset_write", CommandMode::Loop, wrap_asset_write},
    {"asset_delete", CommandMode::Loop, wrap_path_status<delete_vault_asset>},
    {"url_open", CommandMode::Task, wrap_url_open},
}};

}  // namespace

// The span points into kRows, which has static storage, so it stays valid for the whole run of the
// program.
std::span<const CommandRow> file_commands() { return kRows; }

}  // namespace quivet

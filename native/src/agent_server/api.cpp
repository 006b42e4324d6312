/*
 * Does the vault work behind the agent's routes and turns its outcome into HTTP replies. The vault
 * operations load the configuration or resolve a vault id on each call, hand the work to the vault
 * and search code, and return the first failure unchanged. Their JSON becomes a 200 answer through
 * api_response; for a failed write, classify_api_error picks an ApiError kind, which in turn picks
 * the status. Nothing is kept here between calls.
 */
#include "agent_server/api.hpp"

#include <cstdint>

#include "store/config.hpp"
#include "vault/vault_paths.hpp"
#include "agent_server/tools_logic.hpp"
#include "quivet/json_writer.hpp"

namespace quivet::agent_server {

unsigned api_error_status(ApiErrorKind kind) {
  // AlreadyExists and DirtyBuffer both answer 409, so a client can tell them apart only by the
  // message. With no default case, a compiler can warn when a new kind is left out.
  switch (kind) {
    case ApiErrorKind::NotFound: return 404;
    case ApiErrorKind::AlreadyExists: return 409;
    case ApiErrorKind::WriteDisabled: return 403;
    case ApiErrorKind::DirtyBuffer: return 409;
    case ApiErrorKind::BadRequest: return 400;
    case ApiErrorKind::Internal: return 500;
  }
  // Reached only by a value outside the enumerators.
  return 500;
}

HttpReply plain_text(unsigned status, std::string body) {
  return {status, "text/plain; charset=utf-8", std::move(body), ""};
}

// This differs from the writer's default for a cut-off sequence: E2 82 becomes two U+FFFD here,
// where the default gives one.
std::string compact_json(const nlohmann::json& value) {
  // The answers have always replaced each byte that is not UTF-8 on its own.
  return json::compact(value, json::IllFormed::ReplaceEachByte);
}

HttpReply api_response(const nlohmann::json& value) { return {200, "application/json", compact_json(value), ""}; }

HttpReply api_response(const ApiError& error) { return plain_text(api_error_status(error.kind), error.message); }

// The match is exact and case-sensitive; any other word gives nullopt, which the caller must
// handle.
std::optional<WriteOp> parse_write_op(std::string_view op) {
  if (op == "create") return WriteOp::Create;
  if (op == "update") return WriteOp::Update;
  if (op == "append") return WriteOp::Append;
  if (op == "edit-active") return WriteOp::EditActive;
  return std::nullopt;
}

// The same failure can give different statuses depending on the operation. AlreadyExists from a
// create is 409 but from an append 400, and NotFound from an append is also 400, since only update
// and edit-active turn it into 404.
ApiError classify_api_error(WriteOp op, Error error) {
  ApiErrorKind kind = ApiErrorKind::BadRequest;
  if (op == WriteOp::Create && error.kind == ErrorKind::AlreadyExists) kind = ApiErrorKind::AlreadyExists;
  if ((op == WriteOp::Update || op == WriteOp::EditActive) && error.kind == ErrorKind::NotFound)
    kind = ApiErrorKind::NotFound;
  return {kind, std::move(error.message)};
}

Result<nlohmann::json> list_vaults_blocking(const App& app) {
  QUIVET_ASSIGN_OR_RETURN(Config config, load_config(app));
  // Starting from an explicit array makes an empty configuration answer [] and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const Vault& vault : config.vaults)
    out.push_back(nlohmann::json{
        {"id", vault.id}, {"mode", std::string(vault_mode_word(vault.mode))}, {"name", vault.name}, {"path", vault.path}});
  return out;
}

void push_unique_note(std::vector<std::pair<std::string, std::string>>& list, const std::string& vault_id,
                      const std::string& relative_path) {
  // Both parts must match, so the same relative path in two vaults gives two entries. The scan is
  // linear and keeps the order of first appearance.
  for (const auto& [id, path] : list)
    if (id == vault_id && path == relative_path) return;
  list.emplace_back(vault_id, relative_path);
}

Result<nlohmann::json> recent_notes_blocking(const App& app, const std::vector<OpenTab>& tabs) {
  QUIVET_ASSIGN_OR_RETURN(Config config, load_config(app));
  std::vector<std::pair<std::string, std::string>> list;
  // The list is still empty here, so no duplicate check is needed. With a.md last opened and tabs
  // b.md, a.md in the same vault, the result is a.md, b.md.
  if (config.last_opened_file) list.emplace_back(config.last_opened_file->vault_id, config.last_opened_file->relative_path);
  for (const OpenTab& tab : tabs) push_unique_note(list, tab.vault_id, tab.relative_path);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [id, relative] : list) out.push_back(nlohmann::json{{"relativePath", relative}, {"vaultId", id}});
  return out;
}

void collect_note_paths(const FileEntry& entry, std::vector<std::string>& list) {
  // A directory adds nothing itself, even if its name ends like a note's; only its children are
  // visited. The list keeps the order of the children in the scan.
  if (!entry.is_directory) {
    if (has_markdown_extension(entry.relative_path)) list.push_back(entry.relative_path);
  }
  for (const FileEntry& child : entry.children) collect_note_paths(child, list);
}

Result<nlohmann::json> list_notes_blocking(const App& app, const std::string& vault_id) {
  QUIVET_ASSIGN_OR_RETURN(Vault vault, resolve_vault(app, vault_id));
  QUIVET_ASSIGN_OR_RETURN(FileEntry root, scan_vault(vault, true));
  std::vector<std::string> list;
  collect_note_paths(root, list);
  // The vector converts to a JSON array of strings, and an empty one gives [].
  return nlohmann::json(list);
}

Result<std::string> read_note_blocking(const App& app, const std::string& vault_id, const std::string& path) {
  QUIVET_ASSIGN_OR_RETURN(Vault vault, resolve_vault(app, vault_id));
  return read_vault_file(vault, path);
}

namespace {

// Hits stay grouped under their note, in the order the search returned them.
nlohmann::json matches_to_json(const std::vector<SearchMatch>& matches) {
  nlohmann::json out = nlohmann::json::array();
  for (const SearchMatch& match : matches) {
    nlohmann::json hits = nlohmann::json::array();
    for (const SearchHit& hit : match.hits)
      hits.push_back(nlohmann::json{{"lineContent", hit.line_content},
                                    {"lineNumber", hit.line_number},
                                    {"matchEnd", hit.match_end},
                                    {"matchStart", hit.match_start}});
    out.push_back(nlohmann::json{{"hits", std::move(hits)}, {"relativePath", match.relative_path}});
  }
  return out;
}

}  // namespace

Result<nlohmann::json> search_blocking(const App& app, const std::optional<std::string>& vault_id,
                                       const std::string& query, const SearchOptions& options) {
  // The two branches answer in different shapes: a flat array of matches for one vault, and one
  // object per vault, with its id, when none was named.
  if (vault_id) {
    QUIVET_ASSIGN_OR_RETURN(auto matches, search_vault_by_id(app, *vault_id, query, options));
    return matches_to_json(matches);
  }
  QUIVET_ASSIGN_OR_RETURN(Config config, load_config(app));
  nlohmann::json out = nlohmann::json::array();
  for (const Vault& vault : config.vaults) {
    QUIVET_ASSIGN_OR_RETURN(auto matches, search_vault(vault, query, options));
    // Vaults without matches are left out, so a search that finds nothing anywhere answers [].
    if (matches.empty()) continue;
    out.push_back(nlohmann::json{{"matches", matches_to_json(matches)}, {"vaultId", vault.id}});
  }
  return out;
}

Status write_note_blocking(const App& app, WriteOp op, const std::string& vault_id, const std::string& path,
                           const std::string& content) {
  // The vault is resolved first, so its error comes before any complaint about the path. Both path
  // checks then run before anything is written. The emptiness test guards back(), which is
  // undefined on an empty string; an empty path goes on to the note-name check.
  QUIVET_ASSIGN_OR_RETURN(Vault vault, resolve_vault(app, vault_id));
  // "notes/" names a folder; written as a file it would become a note called "notes".
  if (!path.empty() && (path.back() == '/' || path.back() == '\\'))
    return make_error(std::string(kPathEndsInSeparator) + path);
  // Every operation writes notes only: text written over or added to a picture or any
  // other file destroys it, and a note is what the editor and the other operations take.
  if (!is_note_name(path)) return make_error(path + std::string(kNotANoteSuffix));
  // EditActive writes exactly as Update does; the two differ here only in name.
  switch (op) {
    case WriteOp::Create: return create_note(vault, path, content);
    case WriteOp::Append: return append_note(vault, path, content);
    case WriteOp::Update:
    case WriteOp::EditActive: return update_note(vault, path, content);
  }
  return {};
}

}  // namespace quivet::agent_server

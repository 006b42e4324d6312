// The bodies of the agent routes: the error kinds and how any result becomes an
// answer, and the vault work each route runs on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/app.hpp"
#include "agent_server/http.hpp"
#include "agent_server/state.hpp"
#include "quivet/result.hpp"
#include "search/search.hpp"
#include "vault/vault_paths.hpp"

namespace quivet::agent_server {

enum class ApiErrorKind { NotFound, AlreadyExists, WriteDisabled, DirtyBuffer, BadRequest, Internal };

struct ApiError {
  ApiErrorKind kind;
  std::string message;
};

unsigned api_error_status(ApiErrorKind kind);
// Compact JSON: no white space, objects in ascending byte order of their keys, only
// the quotation mark, the backslash and control characters escaped, invalid UTF-8
// replaced by U+FFFD.
std::string compact_json(const nlohmann::json& value);
// 200 with compact JSON (objects in ascending byte order of their keys).
HttpReply api_response(const nlohmann::json& value);
// The kind's status with the message as a plain-text body.
HttpReply api_response(const ApiError& error);
HttpReply plain_text(unsigned status, std::string body);

inline constexpr std::string_view kPathEndsInSeparator = "Path ends in a separator: ";

enum class WriteOp { Create, Update, Append, EditActive };
std::optional<WriteOp> parse_write_op(std::string_view op);
// The status follows the failure's kind: a name already taken by a create, a note missing
// for an update; anything else is the request's fault.
ApiError classify_api_error(WriteOp op, Error error);

Result<nlohmann::json> list_vaults_blocking(const App& app);
// Last opened note first, then the tabs, each (vault id, path) pair once.
Result<nlohmann::json> recent_notes_blocking(const App& app, const std::vector<OpenTab>& tabs);
void push_unique_note(std::vector<std::pair<std::string, std::string>>& list, const std::string& vault_id,
                      const std::string& relative_path);
Result<nlohmann::json> list_notes_blocking(const App& app, const std::string& vault_id);
// Depth-first, folders' notes before the folder's own files, as the scan orders them.
void collect_note_paths(const FileEntry& entry, std::vector<std::string>& list);
Result<std::string> read_note_blocking(const App& app, const std::string& vault_id, const std::string& path);
// With a vault id: that vault's matches. Without: every vault in config.json order,
// [{matches, vaultId}] for the vaults with hits; the first vault's error ends it.
Result<nlohmann::json> search_blocking(const App& app, const std::optional<std::string>& vault_id,
                                       const std::string& query, const SearchOptions& options);
Status write_note_blocking(const App& app, WriteOp op, const std::string& vault_id, const std::string& path,
                           const std::string& content);

}  // namespace quivet::agent_server

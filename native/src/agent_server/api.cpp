#include "agent_server/api.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "store/config.hpp"
#include "agent_server/tools_logic.hpp"

namespace quivet::mcp {

unsigned api_error_status(ApiErrorKind kind) {
  switch (kind) {
    case ApiErrorKind::NotFound: return 404;
    case ApiErrorKind::AlreadyExists: return 409;
    case ApiErrorKind::WriteDisabled: return 403;
    case ApiErrorKind::DirtyBuffer: return 409;
    case ApiErrorKind::BadRequest: return 400;
    case ApiErrorKind::Internal: return 500;
  }
  return 500;
}

HttpReply plain_text(unsigned status, std::string body) {
  return {status, "text/plain; charset=utf-8", std::move(body), ""};
}

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, 0 when it is not one.
size_t utf8_sequence(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t need;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) need = 1;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() <= need) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i <= need; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return need + 1;
}

// Offset of the first byte in `text` from `from` on that is not plain ASCII (a control
// character, the quotation mark, the backslash or a byte with the high bit), or the size.
size_t next_special(std::string_view text, size_t from) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Bytes below 0x20, compared as signed after flipping the high bit.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i below_space = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  for (; i + 16 <= n; i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                   _mm_cmplt_epi8(_mm_xor_si128(chunk, flip), below_space));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special) | _mm_movemask_epi8(chunk));
    if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < n; ++i)
    if (p[i] < 0x20 || p[i] == '"' || p[i] == '\\' || p[i] >= 0x80) return i;
  return n;
}

// Only the quotation mark, the backslash and control characters are escaped; a byte
// that is not UTF-8 becomes U+FFFD. Runs of plain characters are copied whole, which
// keeps a large note's answer cheap.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t run = 0;
  for (size_t i = next_special(text, 0); i < text.size(); i = next_special(text, i)) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (size_t length = utf8_sequence(text.substr(i))) {
        i += length;
        continue;
      }
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += "\xEF\xBF\xBD";
        }
    }
    ++i;
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_json(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_json(out, member);
      }
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_json(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
    default: out += value.dump(); return;  // numbers, Booleans, null
  }
}

}  // namespace

std::optional<size_t> first_invalid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t length = utf8_sequence(text.substr(i));
    if (length == 0) return i;
    i += length;
  }
  return std::nullopt;
}

std::string compact_json(const nlohmann::json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

HttpReply api_response(const nlohmann::json& value) { return {200, "application/json", compact_json(value), ""}; }

HttpReply api_response(const ApiError& error) { return plain_text(api_error_status(error.kind), error.message); }

std::optional<WriteOp> parse_write_op(std::string_view op) {
  if (op == "create") return WriteOp::Create;
  if (op == "update") return WriteOp::Update;
  if (op == "append") return WriteOp::Append;
  if (op == "edit-active") return WriteOp::EditActive;
  return std::nullopt;
}

ApiError classify_api_error(WriteOp op, std::string message) {
  ApiErrorKind kind = ApiErrorKind::BadRequest;
  if (op == WriteOp::Create && message.starts_with("File already exists")) kind = ApiErrorKind::AlreadyExists;
  if ((op == WriteOp::Update || op == WriteOp::EditActive) && message.starts_with("File not found"))
    kind = ApiErrorKind::NotFound;
  return {kind, std::move(message)};
}

Result<nlohmann::json> list_vaults_blocking(const App& app) {
  QUIVET_ASSIGN_OR_RETURN(Config config, load_config(app));
  nlohmann::json out = nlohmann::json::array();
  for (const Vault& vault : config.vaults)
    out.push_back(nlohmann::json{
        {"id", vault.id}, {"mode", std::string(vault_mode_word(vault.mode))}, {"name", vault.name}, {"path", vault.path}});
  return out;
}

void push_unique_note(std::vector<std::pair<std::string, std::string>>& list, const std::string& vault_id,
                      const std::string& relative_path) {
  for (const auto& [id, path] : list)
    if (id == vault_id && path == relative_path) return;
  list.emplace_back(vault_id, relative_path);
}

Result<nlohmann::json> recent_notes_blocking(const App& app, const std::vector<OpenTab>& tabs) {
  QUIVET_ASSIGN_OR_RETURN(Config config, load_config(app));
  std::vector<std::pair<std::string, std::string>> list;
  if (config.last_opened_file) list.emplace_back(config.last_opened_file->vault_id, config.last_opened_file->relative_path);
  for (const OpenTab& tab : tabs) push_unique_note(list, tab.vault_id, tab.relative_path);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [id, relative] : list) out.push_back(nlohmann::json{{"relativePath", relative}, {"vaultId", id}});
  return out;
}

void collect_note_paths(const FileEntry& entry, std::vector<std::string>& list) {
  if (!entry.is_directory) {
    std::string lower = entry.relative_path;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((lower.size() >= 3 && lower.ends_with(".md")) || (lower.size() >= 9 && lower.ends_with(".markdown")))
      list.push_back(entry.relative_path);
  }
  for (const FileEntry& child : entry.children) collect_note_paths(child, list);
}

Result<nlohmann::json> list_notes_blocking(const App& app, const std::string& vault_id) {
  QUIVET_ASSIGN_OR_RETURN(Vault vault, resolve_vault(app, vault_id));
  QUIVET_ASSIGN_OR_RETURN(FileEntry root, scan_vault(vault, true));
  std::vector<std::string> list;
  collect_note_paths(root, list);
  return nlohmann::json(list);
}

Result<std::string> read_note_blocking(const App& app, const std::string& vault_id, const std::string& path) {
  QUIVET_ASSIGN_OR_RETURN(Vault vault, resolve_vault(app, vault_id));
  return read_vault_file(vault, path);
}

namespace {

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
  if (vault_id) {
    QUIVET_ASSIGN_OR_RETURN(auto matches, search_vault_by_id(app, *vault_id, query, options));
    return matches_to_json(matches);
  }
  QUIVET_ASSIGN_OR_RETURN(Config config, load_config(app));
  nlohmann::json out = nlohmann::json::array();
  for (const Vault& vault : config.vaults) {
    QUIVET_ASSIGN_OR_RETURN(auto matches, search_vault(vault, query, options));
    if (matches.empty()) continue;
    out.push_back(nlohmann::json{{"matches", matches_to_json(matches)}, {"vaultId", vault.id}});
  }
  return out;
}

Status write_note_blocking(const App& app, WriteOp op, const std::string& vault_id, const std::string& path,
                           const std::string& content) {
  QUIVET_ASSIGN_OR_RETURN(Vault vault, resolve_vault(app, vault_id));
  // "notes/" names a folder; written as a file it would become a note called "notes".
  if (!path.empty() && (path.back() == '/' || path.back() == '\\'))
    return make_error(std::string(kPathEndsInSeparator) + path);
  switch (op) {
    case WriteOp::Create: return create_note(vault, path, content);
    case WriteOp::Append: return append_note(vault, path, content);
    case WriteOp::Update:
    case WriteOp::EditActive: return update_note(vault, path, content);
  }
  return {};
}

}  // namespace quivet::mcp

/*
 * Turns the editor snapshot pushed by the page into records, keeps the newest one for readers on
 * other threads, and writes its parts back out as JSON. Parsing works on a local LiveSnapshot and
 * touches no shared state, so a refused value leaves the stored snapshot as it was. McpLiveState
 * swaps the stored snapshot under an exclusive lock and hands out copies under a shared one, so no
 * reference into it leaves the class. Unsaved edits are looked up in two ways: live_text asks the
 * stored active note, while tab_is_dirty searches a snapshot the caller already holds.
 */
#include "agent_server/state.hpp"

namespace quivet::agent_server {

using json::Decoder;
using json::Value;

nlohmann::ordered_json server_info_to_json(const McpServerInfo& info) {
  nlohmann::ordered_json out;
  out["port"] = info.port;
  out["token"] = info.token;
  return out;
}

namespace {

// The closure keeps references to the decoder and the target field, so it must run while both are
// alive. The parsers below use it only within the decoder.record call that fills their local
// record.
auto text_into(const Decoder& decoder, std::string& out) {
  return [&decoder, &out](const Value& v) -> Status {
    QUIVET_ASSIGN_OR_RETURN(out, decoder.string(v));
    return {};
  };
}

auto boolean_into(const Decoder& decoder, bool& out) {
  return [&decoder, &out](const Value& v) -> Status {
    QUIVET_ASSIGN_OR_RETURN(out, decoder.boolean(v));
    return {};
  };
}

// The flag beside each key tells whether it is required. A push without "kind" or "tooLarge" still
// parses and leaves the defaults, an empty string and false.
Result<ActiveNote> parse_active_note(const Decoder& decoder, const Value& value) {
  ActiveNote note;
  QUIVET_TRY(decoder.record(value, "struct ActiveNote",
                            {{"vaultId", true, text_into(decoder, note.vault_id)},
                             {"relativePath", true, text_into(decoder, note.relative_path)},
                             {"content", true, text_into(decoder, note.content)},
                             {"isDirty", true, boolean_into(decoder, note.is_dirty)},
                             {"kind", false, text_into(decoder, note.kind)},
                             {"tooLarge", false, boolean_into(decoder, note.too_large)}}));
  return note;
}

Result<OpenTab> parse_open_tab(const Decoder& decoder, const Value& value) {
  OpenTab tab;
  QUIVET_TRY(decoder.record(value, "struct OpenTab",
                            {{"vaultId", true, text_into(decoder, tab.vault_id)},
                             {"relativePath", true, text_into(decoder, tab.relative_path)},
                             {"isDirty", true, boolean_into(decoder, tab.is_dirty)}}));
  return tab;
}

Result<Selection> parse_selection(const Decoder& decoder, const Value& value) {
  Selection selection;
  QUIVET_TRY(decoder.record(value, "struct Selection", {{"text", true, text_into(decoder, selection.text)}}));
  return selection;
}

}  // namespace

Result<LiveSnapshot> parse_live_snapshot(const Decoder& decoder, const Value& value) {
  LiveSnapshot snapshot;
  QUIVET_TRY(decoder.record(
      value, "struct LiveSnapshot",
      {{"activeVaultId", false,
        [&](const Value& v) -> Status {
          // An explicit null leaves the optional empty, the same result as an absent key.
          if (v.is_null()) return {};
          QUIVET_ASSIGN_OR_RETURN(snapshot.active_vault_id, decoder.string(v));
          return {};
        }},
       {"activeNote", false,
        [&](const Value& v) -> Status {
          if (v.is_null()) return {};
          QUIVET_ASSIGN_OR_RETURN(snapshot.active_note, parse_active_note(decoder, v));
          return {};
        }},
       {"openTabs", false,
        [&](const Value& v) -> Status {
          // One tab that fails to parse ends the sequence with its error, which refuses the whole
          // snapshot. Tabs keep the order in which the page listed them.
          return decoder.sequence(v, "a sequence", [&](const Value& item) -> Status {
            QUIVET_ASSIGN_OR_RETURN(OpenTab tab, parse_open_tab(decoder, item));
            snapshot.open_tabs.push_back(std::move(tab));
            return {};
          });
        }},
       {"selection", false, [&](const Value& v) -> Status {
          if (v.is_null()) return {};
          QUIVET_ASSIGN_OR_RETURN(snapshot.selection, parse_selection(decoder, v));
          return {};
        }}}));
  return snapshot;
}

// kind and too_large are not part of this answer; code that needs them has to read the record
// itself.
nlohmann::json active_note_to_json(const ActiveNote& note) {
  return nlohmann::json{{"vaultId", note.vault_id},
                        {"relativePath", note.relative_path},
                        {"content", note.content},
                        {"isDirty", note.is_dirty}};
}

nlohmann::json open_tab_to_json(const OpenTab& tab) {
  return nlohmann::json{{"vaultId", tab.vault_id}, {"relativePath", tab.relative_path}, {"isDirty", tab.is_dirty}};
}

nlohmann::json selection_to_json(const Selection& selection) { return nlohmann::json{{"text", selection.text}}; }

// The snapshot arrives fully built, so the exclusive lock covers no parsing, only the move.
void McpLiveState::set(LiveSnapshot snapshot) {
  std::unique_lock lock(mutex_);
  snapshot_ = std::move(snapshot);
}

std::optional<LiveSnapshot> McpLiveState::snapshot() const {
  std::shared_lock lock(mutex_);
  return snapshot_;
}

// The returned copy is made before the lock is released, so a later set cannot change it. Two
// separate getter calls may see different pushes; take snapshot() when the parts must agree.
std::optional<ActiveNote> McpLiveState::active_note() const {
  std::shared_lock lock(mutex_);
  if (!snapshot_) return std::nullopt;
  return snapshot_->active_note;
}

std::vector<OpenTab> McpLiveState::open_tabs() const {
  std::shared_lock lock(mutex_);
  if (!snapshot_) return {};
  return snapshot_->open_tabs;
}

std::optional<Selection> McpLiveState::selection() const {
  std::shared_lock lock(mutex_);
  if (!snapshot_) return std::nullopt;
  return snapshot_->selection;
}

// Both names are compared byte for byte, with no path clean-up: with "a/b.md" dirty in the editor,
// asking for "a/./b.md" gives none. A note without unsaved edits also gives none.
std::optional<std::string> McpLiveState::live_text(std::string_view vault_id, std::string_view relative_path) const {
  std::shared_lock lock(mutex_);
  if (!snapshot_ || !snapshot_->active_note) return std::nullopt;
  const ActiveNote& note = *snapshot_->active_note;
  if (!note.is_dirty || note.vault_id != vault_id || note.relative_path != relative_path) return std::nullopt;
  return note.content;
}

// Also finds background tabs, for which the snapshot holds a dirty flag but no text. It takes no
// lock, since it reads the caller's own copy.
bool tab_is_dirty(const std::optional<LiveSnapshot>& snapshot, std::string_view vault_id,
                  std::string_view relative_path) {
  if (!snapshot) return false;
  for (const OpenTab& tab : snapshot->open_tabs)
    if (tab.is_dirty && tab.vault_id == vault_id && tab.relative_path == relative_path) return true;
  return false;
}

}  // namespace quivet::agent_server

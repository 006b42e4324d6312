// The agent server's managed states: the running-server slot with its start/stop lock,
// and the newest live editor snapshot pushed by the page, with its records.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_server/http.hpp"
#include "quivet/result.hpp"
#include "quivet/strict_json.hpp"

namespace quivet::agent_server {

class HttpServer;

struct McpServerInfo {
  uint16_t port = 0;
  std::string token;
};
// {"port":N,"token":"..."} in that order.
nlohmann::ordered_json server_info_to_json(const McpServerInfo& info);

struct RunningServer {
  std::string token;
  uint16_t port = 0;
  // Stopping it is the shutdown signal; dropping the record does not stop it.
  std::shared_ptr<HttpServer> server;
};

// The first port tried and how many follow it. Tests move the base so that parallel
// runs do not meet.
inline constexpr uint16_t kMcpPortBase = 22360;
inline constexpr uint16_t kMcpPortSpan = 20;

struct McpServerHandle {
  // Held for the whole of a start or a stop, so the two never interleave.
  std::mutex op_lock;
  // Held only to copy, store or take the record.
  std::mutex slot_mutex;
  std::optional<RunningServer> server;

  uint16_t port_base = kMcpPortBase;
  uint16_t port_span = kMcpPortSpan;
  // Time-outs and caps of the connections; tests shorten them.
  ServerLimits limits;

  // The launch-time start, for the page to report: pending from its spawn until it has
  // ended, then its failure (none after a success or a later stop).
  std::mutex launch_mutex;
  std::condition_variable launch_done;
  bool launch_pending = false;
  std::optional<Error> launch_error;
};

struct ActiveNote {
  std::string vault_id;
  std::string relative_path;
  std::string content;
  bool is_dirty = false;
  // What the tab shows ("markdown", "text", "image", "binary"); empty when the page did
  // not say. Only a "markdown" tab is a note the editor can hold.
  std::string kind;
  // A note too large for the editor: the tab shows a placeholder and `content` is empty.
  bool too_large = false;
};

struct OpenTab {
  std::string vault_id;
  std::string relative_path;
  bool is_dirty = false;
};

struct Selection {
  std::string text;
};

struct LiveSnapshot {
  std::optional<std::string> active_vault_id;
  std::optional<ActiveNote> active_note;
  std::vector<OpenTab> open_tabs;
  std::optional<Selection> selection;
};

// The `snapshot` argument of mcp_sync_state: absent keys take their empty forms,
// unknown keys are dropped, a wrong type refuses the whole snapshot.
Result<LiveSnapshot> parse_live_snapshot(const json::Decoder& decoder, const json::Value& value);

// Generic trees (sorted keys) as the agent routes answer them.
nlohmann::json active_note_to_json(const ActiveNote& note);
nlohmann::json open_tab_to_json(const OpenTab& tab);
nlohmann::json selection_to_json(const Selection& selection);

// The newest snapshot, replaced whole by each push and never emptied again.
class McpLiveState {
 public:
  void set(LiveSnapshot snapshot);
  // A copy of the whole snapshot, or none before the first push.
  std::optional<LiveSnapshot> snapshot() const;
  // Copies of single members, so a reader copies only what it answers.
  std::optional<ActiveNote> active_note() const;
  std::vector<OpenTab> open_tabs() const;
  std::optional<Selection> selection() const;
  // The active note's text when it is exactly (vault id, path) and has unsaved edits.
  std::optional<std::string> live_text(std::string_view vault_id, std::string_view relative_path) const;

 private:
  mutable std::shared_mutex mutex_;
  std::optional<LiveSnapshot> snapshot_;
};

// True when an open tab with exactly this vault id and path has unsaved edits.
bool tab_is_dirty(const std::optional<LiveSnapshot>& snapshot, std::string_view vault_id,
                  std::string_view relative_path);

}  // namespace quivet::agent_server

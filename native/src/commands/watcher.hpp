// The watch commands: watch the whole open vault or listed folders of it, or stop.
// Each accepted request raises the generation that every disk-changed event carries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "command_call/command_row.hpp"
#include "runtime/app.hpp"
#include "quivet/result.hpp"
#include "watcher/watcher_state.hpp"

namespace quivet {

// The generation of this watch; a refused request answers the current generation and
// leaves the running watch alone. Only an unknown vault is an error: other failures are
// logged and leave the previous watch running.
Result<uint64_t> watch_vault(App* app, WatcherState* state, const std::string& vault_id, uint64_t min_generation);

// Non-recursive watches of the listed folders that lie inside the vault; the others are
// dropped without a message.
Result<uint64_t> watch_paths(App* app, WatcherState* state, const std::string& vault_id,
                             const std::vector<std::string>& rel_dirs, uint64_t min_generation);

void watch_stop(WatcherState* state);

// The handler given to every watcher: events go into the batching thread's channel,
// errors of the notification service are dropped.
watcher::EventHandler forward_watch_event(watcher::Sender<watcher::FsEvent> sender);

// This area's rows of the command table.
std::span<const CommandRow> watcher_commands();

}  // namespace quivet

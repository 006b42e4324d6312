/*
 * Runs the local server from port scan to exit and exposes it as table commands. A start loads the
 * token, binds a port, begins serving, writes cli.json and only then fills the handle's slot,
 * which status and the exit hook read. A stop or a serving failure empties the slot and then
 * removes the file, after a failure only if it still names that server. `op_lock` keeps starts and
 * stops from overlapping and is taken before the other locks; `slot_mutex` guards the slot, and
 * `launch_mutex` the outcome of the launch-time start.
 */
#include "agent_server/commands.hpp"

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "command_call/args.hpp"
#include "runtime/task_runtime.hpp"
#include "agent_server/challenge.hpp"
#include "agent_server/discovery.hpp"
#include "agent_server/http.hpp"
#include "agent_server/routes.hpp"
#include "quivet/log.hpp"
#include "quivet/os_error.hpp"

namespace quivet::agent_server {

Result<uint16_t> scan_ports(uint16_t base, uint16_t span,
                            const std::function<std::error_code(uint16_t)>& try_bind) {
  std::error_code last_in_use;
  // Summed in 32 bits so that it cannot wrap: base 65530 with span 10 gives 65540, and the loop
  // ends after trying 65535 instead of coming round to port 0.
  uint32_t last = static_cast<uint32_t>(base) + span;
  for (uint32_t port = base; port <= last && port <= 65535; ++port) {
    std::error_code ec = try_bind(static_cast<uint16_t>(port));
    if (!ec) return static_cast<uint16_t>(port);
    if (ec == std::errc::address_in_use) {
      last_in_use = ec;
      continue;
    }
    return os_failure(ec, fmt::format("MCP bind 127.0.0.1:{} failed: ", port));
  }
  return make_error(ErrorKind::PortsTaken, fmt::format("No free MCP port in {}..={} — another Quivet instance may already be running.{}", base,
                                last, last_in_use ? " (" + os_error_text(last_in_use) + ")" : std::string()));
}

std::optional<McpServerInfo> server_info(McpServerHandle& handle) {
  std::lock_guard lock(handle.slot_mutex);
  if (!handle.server) return std::nullopt;
  return McpServerInfo{handle.server->port, handle.server->token};
}

namespace {

// A server that fails while serving gives up its slot and its discovery file, so
// status and the command-line client stop pointing at a dead port.
void on_serve_failure(App* app, McpServerHandle* handle, std::weak_ptr<HttpServer> failed, const std::string& error) {
  logger("quivet_lib::mcp::http")->error("MCP server error: {}", error);
  auto server = failed.lock();
  std::optional<RunningServer> taken;
  {
    std::lock_guard lock(handle->slot_mutex);
    // Compared by identity, because the slot may be empty by now or hold a server started later,
    // which must keep its place and its file.
    if (server && handle->server && handle->server->server == server) {
      taken = std::move(handle->server);
      // Moving out of an optional leaves it engaged, so without the reset the slot would still
      // look occupied.
      handle->server.reset();
    }
  }
  if (taken) (void)remove_cli_json_if_describes(*app, taken->port, taken->token);
}

}  // namespace

Result<McpServerInfo> start_server(App& app, McpServerHandle& handle) {
  // Held for the whole start: a second caller waits here, then finds the slot filled and gets the
  // same port and token. Status takes only `slot_mutex`, so it can answer meanwhile.
  std::lock_guard operation(handle.op_lock);
  if (auto running = server_info(handle)) return *running;

  QUIVET_ASSIGN_OR_RETURN(std::string token, load_or_create_token(app));
  Router router = build_router(app);

  std::shared_ptr<HttpServer> server;
  auto bound = scan_ports(handle.port_base, handle.port_span, [&](uint16_t port) {
    // A fresh server for each attempt, so the one left in `server` after a successful scan is the
    // one that is bound.
    server = std::make_shared<HttpServer>();
    return server->listen(port);
  });
  if (!bound) return std::move(bound).take_error();
  // Asked of the socket rather than taken from the scan: with a base of 0 the system picks the
  // port, while the scan would report 0.
  QUIVET_ASSIGN_OR_RETURN(uint16_t port, server->local_port());
  router.push_back(challenge_route(token, port));

  App* app_pointer = &app;
  McpServerHandle* handle_pointer = &handle;
  // The server keeps this callback for as long as it lives, so a shared pointer captured in it
  // would be a cycle that never frees the server.
  std::weak_ptr<HttpServer> weak = server;
  server->set_limits(handle.limits);
  server->serve(std::move(router), token, [app_pointer, handle_pointer, weak](const std::string& error) {
    on_serve_failure(app_pointer, handle_pointer, weak, error);
  });

  // Written once the server is accepting, so a client that reads the file finds a live port. If
  // the write fails, the server is stopped and the slot stays empty, so a later start begins
  // afresh.
  if (auto written = write_cli_json(app, port, token); !written) {
    server->stop();
    Error failure = std::move(written).take_error();
    failure.message = "failed to write cli.json: " + failure.message;
    return failure;
  }
  {
    std::lock_guard lock(handle.slot_mutex);
    handle.server = RunningServer{token, port, server};
  }
  return McpServerInfo{port, token};
}

std::shared_ptr<HttpServer> stop_server(App& app, McpServerHandle& handle) {
  std::lock_guard operation(handle.op_lock);
  std::optional<RunningServer> taken;
  {
    std::lock_guard lock(handle.slot_mutex);
    taken = std::move(handle.server);
    handle.server.reset();
  }
  std::shared_ptr<HttpServer> server;
  if (taken) {
    server = std::move(taken->server);
    // Only signals the stop; the caller gets the server back and can wait on it for its threads to
    // end.
    server->stop();
  }
  (void)remove_cli_json(app);
  {
    std::lock_guard lock(handle.launch_mutex);
    handle.launch_error.reset();
  }
  return server;
}

void auto_start_server(App& app) {
  auto* handle = app.states().get<McpServerHandle>();
  if (!handle) return;
  {
    std::lock_guard lock(handle->launch_mutex);
    // Set before the task is spawned: a launch_error call arriving before the task runs would
    // otherwise see nothing pending and report no failure at once.
    handle->launch_pending = true;
  }
  app.runtime().spawn([&app, handle] {
    // The user turned agent access on and expects agents to reach it: a start that
    // fails is kept for the page to say so.
    auto started = start_server(app, *handle);
    // Taken only after the start has ended, so that nobody waits on this lock during the bind and
    // the file writes. The flag and the error change together under it, and a woken waiter sees
    // both.
    std::lock_guard lock(handle->launch_mutex);
    handle->launch_pending = false;
    if (!started) handle->launch_error = started.failure();
    handle->launch_done.notify_all();
  });
}

std::optional<Error> launch_error(McpServerHandle& handle, std::chrono::milliseconds wait) {
  {
    std::unique_lock lock(handle.launch_mutex);
    // Returns at once when no launch is pending, including when none was ever begun. A wait that
    // times out gives none, the same answer as a success.
    handle.launch_done.wait_for(lock, wait, [&] { return !handle.launch_pending; });
    if (handle.launch_pending || !handle.launch_error) return std::nullopt;
  }
  // Started by the user since: nothing to report.
  if (server_info(handle)) return std::nullopt;
  std::lock_guard lock(handle.launch_mutex);
  // Read afresh, since the lock was released for server_info and a stop in between may have
  // cleared the error.
  return handle.launch_error;
}

void remove_cli_json_at_exit(App& app) {
  auto* handle = app.states().get<McpServerHandle>();
  if (!handle) return;
  auto running = server_info(*handle);
  // Without a server of its own this process leaves cli.json alone, as another instance may have
  // written it.
  if (!running) return;
  (void)remove_cli_json_if_describes(app, running->port, running->token);
}

namespace {

void wrap_mcp_start(CommandCall&& call) {
  args::run_in_task(
      std::move(call),
      [](App* app, McpServerHandle* handle) -> Result<nlohmann::ordered_json> {
        QUIVET_ASSIGN_OR_RETURN(McpServerInfo info, start_server(*app, *handle));
        return server_info_to_json(info);
      },
      args::app(), args::state<McpServerHandle>("state"));
}

void wrap_mcp_stop(CommandCall&& call) {
  args::run_in_task(
      std::move(call), [](App* app, McpServerHandle* handle) { (void)stop_server(*app, *handle); }, args::app(),
      args::state<McpServerHandle>("state"));
}

void wrap_mcp_status(CommandCall&& call) {
  args::run_now(
      call,
      [](McpServerHandle* handle) {
        auto info = server_info(*handle);
        return info ? server_info_to_json(*info) : nlohmann::ordered_json(nullptr);
      },
      args::state<McpServerHandle>("state"));
}

void wrap_mcp_launch_error(CommandCall&& call) {
  // Waits for the launch-time start on the blocking pool, never on the runtime's workers.
  args::run_in_pool(
      std::move(call), "launch status task failed: ",
      [](McpServerHandle* handle) {
        auto error = launch_error(*handle, std::chrono::seconds(10));
        if (!error) return nlohmann::ordered_json(nullptr);
        // The text for logs and the kind, when it has one, for the page to word.
        nlohmann::ordered_json failure = {{"message", error->message}};
        if (error->kind != ErrorKind::Other) failure["kind"] = error_kind_name(error->kind);
        return failure;
      },
      args::state<McpServerHandle>("state"));
}

void wrap_mcp_sync_state(CommandCall&& call) {
  args::run_now(
      call, [](McpLiveState* state, LiveSnapshot snapshot) { state->set(std::move(snapshot)); },
      args::state<McpLiveState>("state"), args::record<LiveSnapshot>("snapshot", parse_live_snapshot));
}

const std::array<CommandRow, 5> kRows = {{
    {"mcp_launch_error", CommandMode::TaskAndPool, wrap_mcp_launch_error},
    {"mcp_start", CommandMode::Task, wrap_mcp_start},
    {"mcp_stop", CommandMode::Task, wrap_mcp_stop},
    {"mcp_status", CommandMode::Loop, wrap_mcp_status},
    {"mcp_sync_state", CommandMode::Loop, wrap_mcp_sync_state},
}};

}  // namespace

}  // namespace quivet::agent_server

namespace quivet {

std::span<const CommandRow> mcp_commands() { return agent_server::kRows; }

}  // namespace quivet

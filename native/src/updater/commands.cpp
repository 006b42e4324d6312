/*
 * Runs the update commands on a worker thread and answers through the reply channel of the call. A
 * check stores the update it found under a new handle, sent to the page as "rid"; a download turns
 * that handle into a verified package, and an install uses the package up. They must come in that
 * order, since each looks up what the one before stored. The shared state sits behind one mutex,
 * which is released during network and disk work.
 */
#include "updater/commands.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "runtime/app.hpp"
#include "command_call/args.hpp"
#include "quivet/json_writer.hpp"
#include "runtime/task_runtime.hpp"
#include "updater/updater.hpp"

namespace quivet::updater {

namespace fs = std::filesystem;

namespace {

// Read once during static initialisation, because on Linux this link gains a " (deleted)" suffix
// after the running file has been replaced or removed, as an install may do. A failed read leaves
// an empty path, which install() reports.
const fs::path kLaunchedExecutable = [] {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : path;
}();

// Updates the page has been told about, by handle, and the packages verified for them.
struct Pending {
  std::mutex mutex;
  // Each check that finds an update takes a new number, so two checks for the same release give
  // two handles with separate entries.
  uint64_t next = 1;
  std::map<uint64_t, AvailableUpdate> offered;
  // Shared ownership lets install() go on with a package after releasing the mutex, even if
  // another download replaces the entry meanwhile.
  std::map<uint64_t, std::shared_ptr<VerifiedPackage>> verified;
  // Packages whose signature did not match, by address and signature: never fetched again
  // in this run, and a check that offers one again says so.
  std::set<std::pair<std::string, std::string>> refused;
};

// The caller must hold state.mutex. Address and signature must both match, so a package signed
// anew at the same address is not refused.
bool is_refused(const Pending& state, const AvailableUpdate& update) {
  return state.refused.count({update.url, update.signature}) > 0;
}

// Begins with the same prefix as a fresh refusal, so code that tests for the prefix treats both
// alike.
std::string refused_text() { return std::string(kSignatureRefused) + ": the package was refused before"; }

Pending& pending() {
  static Pending state;
  return state;
}

UpdaterSettings settings_from(const nlohmann::json& plugin, const std::string& version) {
  UpdaterSettings settings;
  settings.current_version = version;
  if (!plugin.is_object()) return settings;
  // The tests must stay in this order, as front() on an empty array is undefined. Only the first
  // endpoint is used; a missing or mistyped value keeps its default without an error.
  if (auto endpoints = plugin.find("endpoints"); endpoints != plugin.end() && endpoints->is_array() &&
                                                 !endpoints->empty() && endpoints->front().is_string())
    settings.endpoint = endpoints->front().get<std::string>();
  if (auto key = plugin.find("pubkey"); key != plugin.end() && key->is_string()) settings.pubkey = key->get<std::string>();
  return settings;
}

// Whatever is missing or malformed means Stable. The header name is matched in any case but the
// value exactly: "X-Quivet-Channel" with "beta" selects Beta, with "Beta" it does not.
Channel channel_of(const CommandCall& call) {
  const auto* arguments = std::get_if<json::Value>(&call.payload);
  if (!arguments) return Channel::Stable;
  const json::Value* headers = arguments->find("headers");
  if (!headers) return Channel::Stable;
  nlohmann::json values = json::to_nlohmann(*headers);
  if (!values.is_object()) return Channel::Stable;
  for (const auto& [name, value] : values.items()) {
    std::string lower = name;
    // The cast is needed because std::tolower is undefined for negative char values.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "x-quivet-channel" && value == "beta") return Channel::Beta;
  }
  return Channel::Stable;
}

void reply_with(const std::shared_ptr<ReplyChannel>& reply, const Result<nlohmann::json>& outcome) {
  if (!outcome) return reply->reject(outcome.error());
  reply->resolve(json::compact(*outcome));
}

Result<nlohmann::json> check(const UpdaterSettings& settings, Channel channel) {
  auto update = check_for_update(settings, channel);
  if (!update) return std::move(update).take_error();
  // Null tells the page that there is no update, while a failed check is a rejection.
  if (!update->has_value()) return nlohmann::json(nullptr);
  const AvailableUpdate& found = **update;
  uint64_t rid;
  bool refused;
  {
    auto& state = pending();
    std::lock_guard lock(state.mutex);
    rid = state.next++;
    state.offered[rid] = found;
    refused = is_refused(state, found);
  }
  nlohmann::json reply{{"rid", rid},
                       {"currentVersion", settings.current_version},
                       {"version", found.version},
                       {"date", found.date ? nlohmann::json(*found.date) : nlohmann::json(nullptr)},
                       {"body", found.notes}};
  // The key is absent otherwise, not false. The update still gets a handle, but download() rejects
  // it.
  if (refused) reply["refused"] = true;
  return reply;
}

Result<nlohmann::json> download(App& app, const UpdaterSettings& settings, uint64_t rid) {
  std::optional<AvailableUpdate> update;
  {
    auto& state = pending();
    std::lock_guard lock(state.mutex);
    if (auto found = state.offered.find(rid); found != state.offered.end()) update = found->second;
  }
  if (!update) return make_error("unknown update handle");
  {
    auto& state = pending();
    std::lock_guard lock(state.mutex);
    // Tested again here because the refusal may have come after the check that gave out this
    // handle.
    if (is_refused(state, *update)) return make_error(refused_text());
  }
  auto send = [&app, rid](const char* event, nlohmann::json data) {
    app.emit(kProgressEvent, {{"rid", rid}, {"event", event}, {"data", std::move(data)}});
  };
  // These callbacks refer to locals of this call, so they must not be used after download()
  // returns.
  DownloadProgress progress{
      [&](uint64_t length) { send("Started", {{"contentLength", length}}); },
      [&](uint64_t chunk) { send("Progress", {{"chunkLength", chunk}}); },
      [&] { send("Finished", nlohmann::json::object()); }};
  auto verified = download_update(settings, *update, progress);
  if (!verified) {
    // Errors are plain text, so a bad signature is recognised by its prefix. Other failures are
    // not recorded, and the same handle can be tried again.
    if (std::string_view(verified.error()).substr(0, kSignatureRefused.size()) == kSignatureRefused) {
      auto& state = pending();
      std::lock_guard lock(state.mutex);
      state.refused.insert({update->url, update->signature});
    }
    return std::move(verified).take_error();
  }
  auto& state = pending();
  std::lock_guard lock(state.mutex);
  state.verified[rid] = std::make_shared<VerifiedPackage>(std::move(*verified));
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> install(const UpdaterSettings& settings, uint64_t rid) {
  std::shared_ptr<VerifiedPackage> package;
  {
    auto& state = pending();
    std::lock_guard lock(state.mutex);
    if (auto found = state.verified.find(rid); found != state.verified.end()) package = found->second;
  }
  if (!package) return make_error("the update has not been downloaded");
  if (kLaunchedExecutable.empty()) return make_error("the installation folder is unknown");
  auto installed = install_update(settings, *package, kLaunchedExecutable.parent_path());
  if (!installed) return std::move(installed).take_error();
  auto& state = pending();
  std::lock_guard lock(state.mutex);
  // Reached only on success: a failed install keeps the package for another try. Afterwards the
  // handle is unknown to both download() and install().
  state.verified.erase(rid);
  state.offered.erase(rid);
  return nlohmann::json(nullptr);
}

}  // namespace

const fs::path& launched_executable() { return kLaunchedExecutable; }

void run_updater_command(CommandCall& call, const nlohmann::json& plugin_settings, const std::string& version) {
  UpdaterSettings settings = settings_from(plugin_settings, version);
  std::string command = call.name;
  std::optional<uint64_t> rid;
  // An unknown command passes here too, so without a usable rid it is rejected for that and not
  // for its name.
  if (command != "check") {
    auto taken = args::take_u64(call, "rid");
    if (!taken) return call.reply->reject(taken.error());
    rid = *taken;
  }
  Channel channel = channel_of(call);
  // The task can outlive call, so what it needs is copied out; app stays a plain pointer and must
  // outlive the task.
  App* app = call.app;
  auto reply = call.reply;
  if (command != "check" && command != "download" && command != "install" && command != "download_and_install")
    return reply->reject("Command " + command + " not found");
  // Network and disk work never runs on the event-loop thread.
  app->runtime().spawn_blocking(
      [app, reply, settings, command, rid, channel] {
        if (command == "check") return reply_with(reply, check(settings, channel));
        if (command == "download") return reply_with(reply, download(*app, settings, *rid));
        if (command == "install") return reply_with(reply, install(settings, *rid));
        // Only download_and_install is left here. A failed download ends the command with its own
        // error before anything is installed.
        auto downloaded = download(*app, settings, *rid);
        if (!downloaded) return reply_with(reply, downloaded);
        reply_with(reply, install(settings, *rid));
      },
      [reply](const std::string* task_error) {
        // The task has already replied unless an error is passed in, so this answers only in that
        // case.
        if (task_error) reply->reject(*task_error);
      });
}

}  // namespace quivet::updater

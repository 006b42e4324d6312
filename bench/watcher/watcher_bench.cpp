// Cost of watching a large vault and the delay from a write to its disk-changed event.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/config.hpp"
#include "commands/watcher.hpp"
#include "runtime/app.hpp"
#include "vault/vault_paths.hpp"
#include "watcher/folder_watcher.hpp"
#include "watcher/watcher_state.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// notes/100 folders of 100 notes, grouped ten to a parent folder.
void build_vault(const fs::path& root, int notes) {
  for (int i = 0; i < notes; ++i) {
    int folder = i / 100;
    fs::path dir = root / ("group-" + std::to_string(folder / 10)) / ("folder-" + std::to_string(folder));
    if (i % 100 == 0) fs::create_directories(dir);
    write_file(dir / ("note-" + std::to_string(i) + ".md"), "# Note " + std::to_string(i) + "\n\nSome text.\n");
  }
  for (int i = 0; i < 200; ++i) fs::create_directories(root / "node_modules" / ("pkg-" + std::to_string(i)) / "lib");
}

void report(const char* label, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-28s min %7.1f ms  median %7.1f ms  max %7.1f ms  (%zu writes)\n", label, samples.front(),
              samples[samples.size() / 2], samples.back(), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int notes = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::string pattern = (fs::temp_directory_path() / "quivet-watch-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path base = fs::canonical(pattern);
  const fs::path vault = base / "vault";
  setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  setenv("HOME", (base / "home").c_str(), 1);

  auto started = Clock::now();
  build_vault(vault, notes);
  std::printf("vault: %d notes built in %.0f ms\n", notes, ms(Clock::now() - started));

  quivet::App app;
  app.set_config_dir_resolver([dir = base / "config"]() -> quivet::Result<fs::path> { return dir; });
  quivet::Config config = quivet::default_config();
  config.vaults.push_back({"bench", "Bench", vault.string(), quivet::VaultMode::Edit, ""});
  if (!quivet::save_config_to_path(base / "config/config.json", config)) return 1;

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<Clock::time_point, std::string>> seen;
  app.set_event_sink([&](std::string_view, const nlohmann::json& payload) {
    auto now = Clock::now();
    std::lock_guard lock(mutex);
    for (const auto& change : payload["changes"]) seen.emplace_back(now, change["relativePath"].get<std::string>());
    arrived.notify_all();
  });
  auto wait_for = [&](const std::string& relative) -> Clock::time_point {
    std::unique_lock lock(mutex);
    Clock::time_point when{};
    arrived.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& [at, path] : seen)
        if (path == relative) {
          when = at;
          return true;
        }
      return false;
    });
    return when;
  };

  quivet::WatcherState state;
  started = Clock::now();
  auto generation = quivet::watch_vault(&app, &state, "bench", 0);
  const double startup = ms(Clock::now() - started);
  if (!generation) {
    std::printf("watch_vault failed: %s\n", generation.error().c_str());
    return 1;
  }
  // The watch count is read through a second, identical watcher: the state keeps its own.
  quivet::watcher::WatcherOptions options;
  options.skip_folder = [](std::string_view name) { return quivet::is_ignored_entry_name(name); };
  auto probe = std::move(quivet::watcher::FolderWatcher::create([](auto) {}, options)).value();
  (void)probe->watch(vault, quivet::watcher::WatchMode::Recursive);
  std::printf("start-up: watch_vault %.1f ms, %zu inotify watches (node_modules and its 400 folders not entered)\n",
              startup, probe->watch_count());
  probe.reset();

  std::vector<double> latencies;
  for (int i = 0; i < 20; ++i) {
    std::string relative = "group-0/folder-0/note-" + std::to_string(i) + ".md";
    auto written = Clock::now();
    write_file(vault / relative, "changed " + std::to_string(i));
    auto when = wait_for(relative);
    if (when == Clock::time_point{}) {
      std::printf("no event for %s\n", relative.c_str());
      return 1;
    }
    latencies.push_back(ms(when - written));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  report("write to disk-changed:", latencies);
  quivet::watch_stop(&state);

  // The inotify layer alone.
  std::mutex raw_mutex;
  std::condition_variable raw_arrived;
  std::vector<fs::path> raw_seen;
  auto raw = std::move(quivet::watcher::FolderWatcher::create([&](quivet::Result<quivet::watcher::FsEvent> event) {
               if (!event) return;
               std::lock_guard lock(raw_mutex);
               for (const auto& path : event->paths) raw_seen.push_back(path);
               raw_arrived.notify_all();
             })).value();
  (void)raw->watch(vault, quivet::watcher::WatchMode::Recursive);
  std::vector<double> raw_latencies;
  for (int i = 0; i < 20; ++i) {
    fs::path target = vault / "group-0/folder-0" / ("raw-" + std::to_string(i) + ".md");
    auto written = Clock::now();
    write_file(target, "x");
    std::unique_lock lock(raw_mutex);
    raw_arrived.wait_for(lock, std::chrono::seconds(10),
                         [&] { return std::find(raw_seen.begin(), raw_seen.end(), target) != raw_seen.end(); });
    raw_latencies.push_back(ms(Clock::now() - written));
  }
  report("write to inotify event:", raw_latencies);
  raw.reset();

  while (quivet::watcher::live_watch_threads() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fs::remove_all(base);
  return 0;
}

// Cost of watching a large vault and the delay from a write to its disk-changed event, each
// beside a bare reference in the same rounds:
//  - start-up: watch_vault beside a bare walk that adds one inotify watch per folder (skipping
//    the same folders), in turned order every round;
//  - latency: a write to its disk-changed event beside the floor, the 250 ms quiet period
//    plus the time a bare inotify descriptor takes to see a write, measured in the same round.
//
//   build/bench/bench_watcher [notes] [rounds]      (10000 notes, 7 rounds by default)
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "figures.hpp"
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

void figure(const char* name, const std::vector<double>& project, const std::vector<double>& reference, double goal,
            const char* reference_name) {
  bench::print_figure(name, project, reference, {bench::Goal{goal}, "ms", reference_name});
}

// The reference walk: every folder below `dir` gets one inotify watch, skipping what the
// watcher skips. Returns the number of watches.
size_t bare_watch_tree(int inotify_fd, const std::string& dir) {
  if (inotify_add_watch(inotify_fd, dir.c_str(), IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVE | IN_CLOSE_WRITE) < 0)
    return 0;
  size_t count = 1;
  DIR* listing = opendir(dir.c_str());
  if (!listing) return count;
  while (dirent* entry = readdir(listing)) {
    if (entry->d_type != DT_DIR || !std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
    if (quivet::is_ignored_entry_name(entry->d_name)) continue;
    count += bare_watch_tree(inotify_fd, dir + "/" + entry->d_name);
  }
  closedir(listing);
  return count;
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

  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

  // ---- start-up, round by round in turned order
  // A released watcher closes its inotify instance on its own thread, a moment later. Until it
  // has, the kernel still holds its watches, and a walk that runs meanwhile finds every folder
  // already watched by someone and skips the work of a first watch (marking the folder's cached
  // entries as watched): whichever side runs next would be timed on a warmer kernel than the
  // other. So no measurement starts before the threads of the one before it have ended.
  auto settle = [] {
    while (quivet::watcher::live_watch_threads() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::vector<double> watch_times, bare_times, walk_times;
  size_t bare_watches = 0;
  for (int round = 0; round < rounds; ++round) {
    auto ours = [&] {
      quivet::WatcherState state;
      auto before = Clock::now();
      auto generation = quivet::watch_vault(&app, &state, "bench", 0);
      const double took = ms(Clock::now() - before);
      if (!generation) {
        std::printf("round %d: watch_vault failed: %s\n", round + 1, generation.error().c_str());
        watch_times.push_back(NAN);
        return;
      }
      watch_times.push_back(took);
      quivet::watch_stop(&state);
      settle();
    };
    auto bare = [&] {
      auto before = Clock::now();
      int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      bare_watches = fd < 0 ? 0 : bare_watch_tree(fd, vault.string());
      const double took = ms(Clock::now() - before);
      if (fd >= 0) close(fd);
      if (bare_watches == 0) std::printf("round %d: the bare walk failed\n", round + 1);
      bare_times.push_back(bare_watches == 0 ? NAN : took);
    };
    // Attribution only: the folder watcher alone (its instance, thread and recursive walk),
    // without reading the configuration or starting the batching.
    auto walk_only = [&] {
      quivet::watcher::WatcherOptions options;
      options.skip_folder = [](std::string_view name) { return quivet::is_ignored_entry_name(name); };
      auto before = Clock::now();
      auto created = quivet::watcher::FolderWatcher::create([](auto) {}, options);
      if (!created) return;
      auto watcher = std::move(created).value();
      auto watched = watcher->watch(vault, quivet::watcher::WatchMode::Recursive);
      if (watched) walk_times.push_back(ms(Clock::now() - before));
      watcher.reset();
      settle();
    };
    if (round % 2) {
      bare();
      ours();
    } else {
      ours();
      bare();
    }
    walk_only();
    std::printf("round %d: watch_vault %.2f ms, bare walk %.2f ms, the folder watcher alone %.2f ms (%s first)\n",
                round + 1, watch_times.back(), bare_times.back(), walk_times.size() > size_t(round) ? walk_times.back() : NAN,
                round % 2 ? "bare" : "watch_vault");
  }
  // The watch count is read through a second, identical watcher: the state keeps its own.
  quivet::watcher::WatcherOptions options;
  options.skip_folder = [](std::string_view name) { return quivet::is_ignored_entry_name(name); };
  auto probe = std::move(quivet::watcher::FolderWatcher::create([](auto) {}, options)).value();
  (void)probe->watch(vault, quivet::watcher::WatchMode::Recursive);
  std::printf("start-up: %zu inotify watches for the watcher, %zu for the bare walk (node_modules and its 400 "
              "folders not entered)\n",
              probe->watch_count(), bare_watches);
  probe.reset();
  std::printf("start-up attributed: the folder watcher alone (instance, thread, walk) median %.1f ms of watch_vault's "
              "%.1f ms\n",
              bench::median(walk_times), bench::median(watch_times));
  figure("watcher start-up: watch_vault ÷ bare inotify walk", watch_times, bare_times, 1.2, "bare walk");

  // ---- latency: each round one write through the watcher and one seen by a bare inotify
  // descriptor on the same folder, in turned order; the floor is the quiet period plus that.
  quivet::WatcherState state;
  auto generation = quivet::watch_vault(&app, &state, "bench", 0);
  if (!generation) {
    std::printf("watch_vault failed: %s\n", generation.error().c_str());
    return 1;
  }
  const fs::path folder = vault / "group-0/folder-0";
  int raw_fd = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(raw_fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
  auto raw_write = [&](int i) -> double {
    const std::string name = "raw-" + std::to_string(i) + ".md";
    auto written = Clock::now();
    write_file(folder / name, "x");
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      ssize_t got = read(raw_fd, buffer, sizeof buffer);
      if (got <= 0) return -1;
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len && name == event->name) return ms(Clock::now() - written);
        at += sizeof(inotify_event) + event->len;
      }
    }
  };
  std::vector<double> latencies, floors, raw_latencies;
  const int writes = std::max(rounds, 20);
  for (int i = 0; i < writes; ++i) {
    std::string relative = "group-0/folder-0/note-" + std::to_string(i) + ".md";
    double latency = 0, raw = 0;
    auto through_watcher = [&] {
      auto written = Clock::now();
      write_file(vault / relative, "changed " + std::to_string(i));
      auto when = wait_for(relative);
      if (when == Clock::time_point{}) {
        std::printf("write %d: no event for %s within 10 s\n", i + 1, relative.c_str());
        latency = NAN;
        return;
      }
      latency = ms(when - written);
    };
    // The bare write also reaches the watcher: its batch is let through before the next write.
    auto bare = [&] {
      raw = raw_write(i);
      if (raw < 0) {
        std::printf("write %d: the bare inotify descriptor saw no write\n", i + 1);
        raw = NAN;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    };
    if (i % 2) {
      bare();
      through_watcher();
    } else {
      through_watcher();
      bare();
    }
    latencies.push_back(latency);
    raw_latencies.push_back(raw);
    floors.push_back(250.0 + raw);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  close(raw_fd);
  quivet::watch_stop(&state);
  std::vector<double> seen_latencies;
  std::copy_if(latencies.begin(), latencies.end(), std::back_inserter(seen_latencies),
               [](double value) { return std::isfinite(value); });
  if (!seen_latencies.empty())
    std::printf("write to disk-changed: min %.1f ms, median %.1f ms, max %.1f ms; bare inotify sees a write in median "
                "%.3f ms (%zu of %d writes seen)\n",
                *std::min_element(seen_latencies.begin(), seen_latencies.end()), bench::median(seen_latencies),
                *std::max_element(seen_latencies.begin(), seen_latencies.end()), bench::median(raw_latencies),
                seen_latencies.size(), writes);
  figure("watcher latency: write → disk-changed ÷ (250 ms quiet period + bare inotify delivery)", latencies, floors,
         1.2, "floor");

  while (quivet::watcher::live_watch_threads() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fs::remove_all(base);
  return 0;
}

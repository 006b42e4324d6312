/*
 * Gives the watcher tests a temporary folder, file and shell helpers, and polling for results that
 * arrive on other threads. The resource counts read /proc/self, so they need Linux.
 */
#include "watch_fixture.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "watcher/folder_watcher.hpp"

namespace watch_test {

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "quivet-watch-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  // Resolved, so that paths built from it match canonical ones even when the temp folder is behind
  // a link.
  path_ = fs::canonical(pattern);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool run(const std::string& command_line) { return std::system(command_line.c_str()) == 0; }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Catches a condition met during the last sleep.
  return done();
}

static size_t count_entries(const char* folder) {
  size_t count = 0;
  // Listing /proc/self/fd counts the iterator's own descriptor too, equally in each call, so
  // comparisons hold.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

size_t open_descriptor_count() { return count_entries("/proc/self/fd"); }
size_t thread_count() { return count_entries("/proc/self/task"); }

bool watch_threads_ended() {
  return eventually([] { return quivet::watcher::live_watch_threads() == 0; });
}

}  // namespace watch_test

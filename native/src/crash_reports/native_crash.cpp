#include "crash_reports/native_crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <sstream>
#include <vector>

#include "crash_reports/crash_reports.hpp"
#include "quivet/atomic_file.hpp"
#include "quivet/json_writer.hpp"
#include "quivet/random.hpp"

namespace quivet::crash_reports {

namespace fs = std::filesystem;

namespace {

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kMaxFrames = 64;
// How long a second crashing thread waits for the first to end the process (100 × 50 ms), in
// case the first never does.
constexpr int kWaitSteps = 100;
constexpr long kWaitStepNanoseconds = 50'000'000;

// Reports waiting for their server: the handler's file, renamed when a start claims it.
constexpr std::string_view kPendingPrefix = "native-crash-";
constexpr std::string_view kPendingSuffix = ".pending";
// A report is a few kilobytes; anything far larger in its place is no report.
constexpr off_t kMaxReportBytes = 1 << 20;
// Reports that never reach their server are kept up to this many, the newest.
constexpr size_t kMaxPendingReports = 8;

// Everything the handler needs is prepared before any crash: the handler allocates nothing.
char report_path[4096];
char exception_text[512];
std::atomic<bool> installed{false};
std::atomic<bool> handling{false};
alignas(16) char alternate_stack[64 * 1024];

const char* signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "SIGNAL";
  }
}

void write_text(int fd, const char* text) {
  size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t written = ::write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// Ends the process with `signal` as its cause, now that the report is written.
[[noreturn]] void end_with(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void write_report(int signal) {
  // Whatever is in the report's place goes first, a link included; O_EXCL and O_NOFOLLOW then
  // refuse anything put there in between, so a crash never writes through a link.
  ::unlink(report_path);
  int fd = ::open(report_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_text(fd, "signal: ");
  write_text(fd, signal_name(signal));
  write_text(fd, "\nversion: " QUIVET_VERSION "\n");
  if (exception_text[0] != '\0') {
    write_text(fd, "exception: ");
    write_text(fd, exception_text);
    write_text(fd, "\n");
  }
  write_text(fd, "backtrace:\n");
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, count, fd);
  write_text(fd, "end\n");
  ::close(fd);
}

// Runs with every fatal signal blocked on its thread (the action's mask), so a second signal
// cannot cut the report short there; a fault inside the handler itself then ends the process
// at once, by the kernel's default action.
void on_fatal_signal(int signal) {
  if (handling.exchange(true)) {
    // Another thread is writing the report: wait for it to end the process, then, should it
    // never do so, end it from here.
    struct timespec step {0, kWaitStepNanoseconds};
    for (int i = 0; i < kWaitSteps; ++i) ::nanosleep(&step, nullptr);
    end_with(signal);
  }
  write_report(signal);
  end_with(signal);
}

void on_terminate() {
  // Not in a signal handler yet: the exception's text is kept, then abort() writes the report.
  if (auto current = std::current_exception()) {
    const char* what = "unknown exception";
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
    std::strncpy(exception_text, what, sizeof exception_text - 1);
    for (char* c = exception_text; *c; ++c)
      if (*c == '\n' || *c == '\r') *c = ' ';
  }
  std::abort();
}

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// "/path/to/module(symbol+0x12) [0x5555]" → the module, the symbol and the address.
nlohmann::json frame_of(const std::string& line) {
  nlohmann::json frame = nlohmann::json::object();
  size_t open = line.find('(');
  size_t close = line.find(')', open == std::string::npos ? 0 : open);
  size_t bracket = line.rfind('[');
  std::string module = line.substr(0, std::min(open, bracket == std::string::npos ? line.size() : bracket));
  frame["package"] = trim(module);
  frame["filename"] = trim(module);
  if (open != std::string::npos && close != std::string::npos) {
    std::string symbol = line.substr(open + 1, close - open - 1);
    if (!symbol.empty() && symbol[0] != '+') frame["function"] = symbol.substr(0, symbol.find('+'));
  }
  if (bracket != std::string::npos) {
    size_t end = line.find(']', bracket);
    frame["instruction_addr"] = line.substr(bracket + 1, end == std::string::npos ? std::string::npos : end - bracket - 1);
  }
  return frame;
}

}  // namespace

fs::path native_crash_report_path(const fs::path& config_dir) { return config_dir / "crash-reports" / "native-crash.txt"; }

void install_native_crash_handler(const fs::path& report) {
  if (installed.exchange(true)) return;
  std::error_code error;
  fs::create_directories(report.parent_path(), error);
  std::string path = report.string();
  if (path.size() >= sizeof report_path) return;
  std::memcpy(report_path, path.c_str(), path.size() + 1);
  // backtrace() loads libgcc on its first call, which is not safe inside a handler: call it now.
  void* warm[1];
  backtrace(warm, 1);
  // A stack overflow leaves no stack for the handler: it runs on its own.
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
  // No SA_RESETHAND: a second thread's crash must reach the handler (and wait there) rather
  // than end the process by the default action while the report is half written.
  action.sa_flags = SA_ONSTACK;
  for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);
  std::set_terminate(on_terminate);
}

std::optional<nlohmann::json> native_crash_event(const std::string& report_text) {
  std::istringstream lines(report_text);
  std::string line, signal, version, exception;
  nlohmann::json frames = nlohmann::json::array();
  bool in_backtrace = false;
  while (std::getline(lines, line)) {
    line = trim(line);
    if (in_backtrace) {
      if (line == "end") break;
      if (!line.empty()) frames.insert(frames.begin(), frame_of(line));
      continue;
    }
    if (line.rfind("signal: ", 0) == 0) signal = line.substr(8);
    else if (line.rfind("version: ", 0) == 0) version = line.substr(9);
    else if (line.rfind("exception: ", 0) == 0) exception = line.substr(11);
    else if (line == "backtrace:") in_backtrace = true;
  }
  if (signal.empty()) return std::nullopt;
  nlohmann::json value = {
      {"type", exception.empty() ? signal : "uncaught exception"},
      {"value", exception.empty() ? "fatal signal " + signal : exception + " (" + signal + ")"},
      {"mechanism", {{"type", "signalhandler"}, {"handled", false}, {"synthetic", true}}}};
  if (!frames.empty()) value["stacktrace"] = {{"frames", frames}};
  nlohmann::json event = {{"event_id", random_hex(16)},
                          {"level", "fatal"},
                          {"platform", "native"},
                          {"exception", {{"values", nlohmann::json::array({value})}}},
                          {"tags", {{"crash.kind", "native"}}}};
  if (!version.empty()) event["release"] = "quivet@" + version;
  return event;
}

namespace {

bool is_pending_report(const std::string& name) {
  return name.size() > kPendingPrefix.size() + kPendingSuffix.size() && name.starts_with(kPendingPrefix) &&
         name.ends_with(kPendingSuffix);
}

// The report the handler wrote becomes a pending report under a name of its own, so that a
// crash while it is on its way writes a new report beside it rather than over it. Anything but
// a plain file in the report's place (a link) is removed, never followed.
void claim_new_report(const fs::path& report) {
  struct stat info {};
  if (::lstat(report.c_str(), &info) != 0) return;
  if (!S_ISREG(info.st_mode)) {
    ::unlink(report.c_str());
    return;
  }
  fs::path pending = report.parent_path() / (std::string(kPendingPrefix) + random_hex(8) + std::string(kPendingSuffix));
  ::rename(report.c_str(), pending.c_str());
}

// A pending report's text, read without following a link in its place or waiting on a FIFO.
std::optional<std::string> read_report(const fs::path& path) {
  auto text = read_checked_file(path, FileAcceptance{.max_size = kMaxReportBytes});
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The pending reports, newest first; beyond kMaxPendingReports the oldest are removed.
std::vector<fs::path> pending_reports(const fs::path& folder) {
  std::vector<std::pair<struct timespec, fs::path>> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    struct stat info {};
    if (!is_pending_report(name) || ::lstat(it->path().c_str(), &info) != 0) continue;
    found.push_back({info.st_mtim, it->path()});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec > b.first.tv_sec : a.first.tv_nsec > b.first.tv_nsec;
  });
  std::vector<fs::path> kept;
  for (auto& [time, path] : found) {
    if (kept.size() < kMaxPendingReports) kept.push_back(std::move(path));
    else ::unlink(path.c_str());
  }
  return kept;
}

}  // namespace

size_t send_native_crash_reports(CrashReporter& reporter, const fs::path& report) {
  claim_new_report(report);
  size_t queued = 0;
  for (const fs::path& pending : pending_reports(report.parent_path())) {
    auto text = read_report(pending);
    auto event = text ? native_crash_event(*text) : std::nullopt;
    if (!event) {
      // A link, a folder or a text that is no report: nothing that could ever be sent.
      ::unlink(pending.c_str());
      continue;
    }
    std::string payload = json::compact(*event);
    nlohmann::json header = {{"event_id", (*event)["event_id"]}};
    nlohmann::json item = {{"type", "event"}, {"length", payload.size()}};
    // The file goes only once its server has it; otherwise the next start sends it again.
    reporter.send_envelope(json::compact(header) + "\n" + json::compact(item) + "\n" + payload + "\n",
                           [pending](bool accepted) {
                             if (accepted) ::unlink(pending.c_str());
                           });
    ++queued;
  }
  return queued;
}

}  // namespace quivet::crash_reports

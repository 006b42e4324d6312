#include "crash_reports/native_crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>

#include "crash_reports/crash_reports.hpp"
#include "quivet/atomic_file.hpp"
#include "quivet/json_writer.hpp"
#include "quivet/random.hpp"

namespace quivet::crash_reports {

namespace fs = std::filesystem;

namespace {

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kMaxFrames = 64;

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

void on_fatal_signal(int signal) {
  // A crash inside the handler, or on a second thread at the same time, writes nothing more.
  if (!handling.exchange(true)) {
    int fd = ::open(report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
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
      ::close(fd);
    }
  }
  // The handler was installed to run once: the signal raised again ends the process as before.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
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
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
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

bool send_native_crash_report(CrashReporter& reporter, const fs::path& report) {
  std::string error;
  auto text = read_file(report, &error);
  if (!text) return false;
  auto event = native_crash_event(*text);
  std::error_code removed;
  fs::remove(report, removed);
  if (!event) return false;
  std::string payload = json::compact(*event);
  nlohmann::json header = {{"event_id", (*event)["event_id"]}};
  nlohmann::json item = {{"type", "event"}, {"length", payload.size()}};
  reporter.send_envelope(json::compact(header) + "\n" + json::compact(item) + "\n" + payload + "\n");
  return true;
}

}  // namespace quivet::crash_reports

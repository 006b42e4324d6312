// Native crashes: a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) or an uncaught
// exception leaves a small report on disk, written from the signal handler with
// async-signal-safe calls only (unlink, open, write, close, backtrace_symbols_fd), with every
// fatal signal blocked meanwhile; a second thread that crashes then waits for the first to end
// the process. At the next start the report is sent through the crash reporter (and so its
// scrubber) and stays on disk until its server has accepted it.
//
// Report file, one "key: value" line each, then the raw backtrace lines:
//   signal: SIGSEGV
//   version: 0.2.0
//   exception: <what() of an uncaught exception, when there was one>
//   backtrace:
//   /usr/bin/quivet(+0x1234) [0x5555...]
//   end
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quivet::crash_reports {

class CrashReporter;

// The report's place in the configuration folder.
std::filesystem::path native_crash_report_path(const std::filesystem::path& config_dir);

// Installs the handlers, writing to `report` (its folder is created now, never in a handler).
// Call once, early; a second call only changes nothing.
void install_native_crash_handler(const std::filesystem::path& report);

// The event a report file's text becomes (fatal level, the signal as the exception type, one
// frame per backtrace line, innermost last as the service expects), or nothing for a text that
// is no report.
std::optional<nlohmann::json> native_crash_event(const std::string& report_text);

// Sends what earlier crashes left: the report at `report` (claimed under a pending name of its
// own) and the reports of earlier starts that never reached their server. Each is removed once
// its server accepted it; a link in a report's place is removed, never followed. Answers how
// many reports were queued.
size_t send_native_crash_reports(CrashReporter& reporter, const std::filesystem::path& report);

}  // namespace quivet::crash_reports

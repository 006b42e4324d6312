// Native crashes: a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) or an uncaught
// exception leaves a small report on disk, written from the signal handler with
// async-signal-safe calls only (open, write, close, backtrace_symbols_fd). At the next start the
// report is sent through the crash reporter (and so its scrubber), then removed.
//
// Report file, one "key: value" line each, then the raw backtrace lines:
//   signal: SIGSEGV
//   version: 0.2.0
//   exception: <what() of an uncaught exception, when there was one>
//   backtrace:
//   /usr/bin/quivet(+0x1234) [0x5555...]
#pragma once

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

// Sends the report left by an earlier crash, when there is one, then removes it. True when a
// report was queued.
bool send_native_crash_report(CrashReporter& reporter, const std::filesystem::path& report);

}  // namespace quivet::crash_reports

// Crash reporting: the on/off choice read at launch, the scrubber every report passes
// before it leaves the machine, and a small client that posts report envelopes to the
// configured endpoint from a background thread.
//
// Scrubbing rules, applied to every text of a report (values and keys, at any depth:
// messages, exceptions, frames, breadcrumbs, extra data alike):
//  1. The event's server name (the machine's name) is cleared.
//  2. The home folder becomes "~", when its text is at least 4 bytes long (a root such
//     as "/" or "C:\" would otherwise eat every path); the match is exact.
//  3. A bearer token ("Bearer <token>", any letter case) becomes "Bearer [redacted]".
//  4. Each known secret (the agent server's token) becomes "[redacted]".
//  5. No `ip_address` is sent (the interface's SDK adds "{{auto}}" to sessions), and every
//     `infer_ip` setting becomes "never", so the service records no address.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_call/command_call.hpp"
#include "quivet/result.hpp"

namespace quivet::crash_reports {

inline constexpr const char* kRelease = "quivet@" QUIVET_VERSION;
inline constexpr const char* kEnvironment = "production";
inline constexpr size_t kMaxBreadcrumbs = 100;

struct ScrubContext {
  std::string home;
  std::vector<std::string> secrets;
};

// The home folder and the agent token as they are now (a missing one is left out).
ScrubContext current_scrub_context();

std::string scrub_text(std::string text, const ScrubContext& context);
nlohmann::json scrub_crash_event(nlohmann::json event, const ScrubContext& context);
// Every item of an envelope (its header line, then header and payload per item).
std::string scrub_envelope(std::string_view envelope, const ScrubContext& context);

// On unless a readable settings.json (the current folder's, else the earlier
// identifier's) says `privacy.crashReporting` false.
bool read_crash_reporting_opt_in();
// The same, below `roaming` (the user's configuration folder; none: on).
bool read_crash_reporting_opt_in(const std::optional<std::filesystem::path>& roaming);

struct ReportEndpoint {
  std::string envelope_url;  // https://host[:port]/api/<project>/envelope/
  std::string public_key;
};
// "https://<public key>@host[:port]/<project>".
Result<ReportEndpoint> parse_report_endpoint(std::string_view address);

class CrashReporter {
 public:
  // `ca_file`: authorities to trust instead of the system's (empty: the system's).
  CrashReporter(ReportEndpoint endpoint, std::string ca_file = {});
  ~CrashReporter();  // sends what is queued, then stops
  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

  // Queues one envelope; it is scrubbed as a whole before it is sent. `delivered`, when given,
  // is called on the sending thread with whether the server accepted it (a 2xx answer); an
  // envelope that could not be posted or was not accepted is not retried here.
  void send_envelope(std::string envelope, std::function<void(bool accepted)> delivered = {});
  // Adds to the native scope (at most kMaxBreadcrumbs, oldest dropped); events sent
  // afterwards carry them.
  void add_breadcrumb(nlohmann::json breadcrumb);
  // Waits until the queue is empty (tests).
  void flush();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Installs the native crash handler (see native_crash.hpp), whose report goes to the
// configuration folder; the first step of the launch, whether reporting is on or not.
void install_native_crash_reporting();

// The guard the launch keeps for the life of the process: null, and nothing started,
// when no endpoint is configured or the user turned reporting off. The reporter is also
// made the one the crash-report bridge's commands reach, and sends the report an earlier
// native crash left.
std::shared_ptr<CrashReporter> init_crash_reporting(std::string_view endpoint);

// The bridge's commands: envelope {envelope: text}, breadcrumb {breadcrumb: object}.
void run_crash_report_command(CommandCall& call);

}  // namespace quivet::crash_reports

/*
 * Scrubs crash-report envelopes of personal data and posts them over HTTPS from a worker thread.
 * Envelopes arrive raw, through the command or directly, and wait in a queue; the worker takes one
 * at a time, rewrites it with the current secrets and breadcrumbs, posts it and reports the
 * outcome. One mutex and one condition variable guard the queue and serve senders, flush and
 * shutdown alike. The reporter exists only when an endpoint is configured and the settings allow
 * it. Its owner is the caller of init_crash_reporting, while the command handler reaches it
 * through a weak pointer.
 */
#include "crash_reports/crash_reports.hpp"

#include <cctype>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <curl/curl.h>

#include "crash_reports/native_crash.hpp"
#include "store/settings.hpp"
#include "command_call/args.hpp"
#include "quivet/atomic_file.hpp"
#include "quivet/json_writer.hpp"
#include "quivet/known_folders.hpp"

namespace quivet::crash_reports {

namespace fs = std::filesystem;

namespace {

// Shorter home folders are left alone: replacing "/" (1 character) or "C:\" (3) would put "~" into
// unrelated paths throughout the text.
constexpr size_t kMinimumHomeLength = 4;
constexpr std::string_view kRedacted = "[redacted]";

// Builds a new text rather than replacing in place: GCC 12 at -O3 warns (-Wrestrict)
// about in-place replace with a false positive that fails the release build.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text matches at every position without moving start, so the loop would never
  // end.
  if (from.empty()) return;
  std::string replaced;
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    replaced.append(text, start, at - start);
    replaced.append(to);
    start = at + from.size();
  }
  // A match moves start past at least one character, so 0 means nothing was found and the text can
  // stay as it is.
  if (start == 0) return;
  replaced.append(text, start, std::string::npos);
  text = std::move(replaced);
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' ||
         c == '/' || c == '=';
}

// Matches the word in any letter case, and only where no letter or digit precedes it. The caller
// must keep at within the text, or the unsigned subtraction wraps around.
bool starts_with_bearer(std::string_view text, size_t at) {
  constexpr std::string_view word = "bearer";
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  return at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
}

// Replaces the run of token characters after "bearer" and blanks, whatever it is: "bearer  abc.1,
// x" becomes "Bearer [redacted], x", and "bearer of news" becomes "Bearer [redacted] news". A
// second pass changes nothing, since "[" is not a token character.
std::string redact_bearer_tokens(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    if (!starts_with_bearer(text, at)) {
      out += text[at++];
      continue;
    }
    size_t cursor = at + 6;
    size_t spaces = cursor;
    while (spaces < text.size() && (text[spaces] == ' ' || text[spaces] == '\t')) ++spaces;
    size_t end = spaces;
    while (end < text.size() && is_token_char(text[end])) ++end;
    // Without a blank or a token after it, the word is copied as written and the scan resumes
    // right behind it.
    if (spaces == cursor || end == spaces) {
      out.append(text, at, cursor - at);
      at = cursor;
      continue;
    }
    out += "Bearer ";
    out += kRedacted;
    at = end;
  }
  return out;
}

// Rebuilds the value recursively, at any depth. Object keys are scrubbed too, as they can hold
// paths; if two keys become equal, the later one wins. Numbers, booleans and null pass unchanged.
nlohmann::json scrub_value(const nlohmann::json& value, const ScrubContext& context) {
  if (value.is_string()) return scrub_text(value.get<std::string>(), context);
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(scrub_value(item, context));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) {
      // The service must not record the user's address: no address, and none inferred.
      if (key == "ip_address") continue;
      out[scrub_text(key, context)] = key == "infer_ip" ? nlohmann::json("never") : scrub_value(item, context);
    }
    return out;
  }
  return value;
}

// Scrubs every item; event items also receive the native scope's breadcrumbs and the
// release and environment they lack.
std::string rewrite_envelope(std::string_view envelope, const ScrubContext& context,
                             const std::deque<nlohmann::json>& breadcrumbs) {
  // Cuts the next line off the front of envelope, without its newline; when no newline is left, it
  // takes the rest.
  auto take_line = [&envelope]() {
    size_t end = envelope.find('\n');
    std::string_view line = envelope.substr(0, end);
    envelope.remove_prefix(end == std::string_view::npos ? envelope.size() : end + 1);
    return line;
  };
  std::string out;
  auto header = nlohmann::json::parse(take_line(), nullptr, false);
  out += header.is_discarded() ? "{}" : json::compact(scrub_value(header, context));
  out += '\n';
  while (!envelope.empty()) {
    auto item_header = nlohmann::json::parse(take_line(), nullptr, false);
    // Without a readable item header the next item's start is unknown, so the rest of the envelope
    // is dropped.
    if (!item_header.is_object()) break;
    std::string_view payload;
    if (auto length = item_header.find("length"); length != item_header.end() && length->is_number_unsigned()) {
      // A length beyond the remaining bytes is cut to what is there. The newline after a payload
      // of known length is optional.
      size_t size = std::min<size_t>(length->get<size_t>(), envelope.size());
      payload = envelope.substr(0, size);
      envelope.remove_prefix(size);
      if (!envelope.empty() && envelope.front() == '\n') envelope.remove_prefix(1);
    } else {
      payload = take_line();
    }
    std::string scrubbed;
    auto parsed = nlohmann::json::parse(payload, nullptr, false);
    // A payload that is not JSON is scrubbed as plain text.
    if (parsed.is_discarded()) {
      scrubbed = scrub_text(std::string(payload), context);
    } else {
      if (item_header.value("type", "") == "event" && parsed.is_object()) {
        if (!breadcrumbs.empty()) {
          // Native breadcrumbs come first, then the event's own, which may be a plain array or an
          // object with "values"; the result takes the object form. The own entries are copied
          // before the assignment overwrites them.
          nlohmann::json values = nlohmann::json::array();
          for (const auto& crumb : breadcrumbs) values.push_back(crumb);
          auto& own = parsed["breadcrumbs"];
          if (own.is_object() && own["values"].is_array())
            for (const auto& crumb : own["values"]) values.push_back(crumb);
          else if (own.is_array())
            for (const auto& crumb : own) values.push_back(crumb);
          own = {{"values", values}};
        }
        if (!parsed.contains("release")) parsed["release"] = kRelease;
        if (!parsed.contains("environment")) parsed["environment"] = kEnvironment;
      }
      scrubbed = json::compact(scrub_crash_event(std::move(parsed), context));
    }
    // Scrubbing changes the size, so the length must be taken afterwards: one "/home/u" turned
    // into "~" makes the payload 6 bytes shorter. A stale length would make a reader cut the item
    // in the wrong place.
    item_header["length"] = scrubbed.size();
    out += json::compact(scrub_value(item_header, context));
    out += '\n';
    out += scrubbed;
    out += '\n';
  }
  return out;
}

// Weak, so that the command handler does not keep a reporter alive after its owner lets go. Access
// it only under active_mutex.
std::weak_ptr<CrashReporter>& active_reporter() {
  static std::weak_ptr<CrashReporter> reporter;
  return reporter;
}
std::mutex& active_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Claiming the full size tells libcurl that the body was consumed; any other count would fail the
// transfer. Without a callback libcurl would write the answer to standard output.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

// Reads the token file on each call, and the worker calls this for each envelope, so a changed
// token is picked up. Trailing white space is cut because a final newline would keep the token
// from matching inside a report.
ScrubContext current_scrub_context() {
  ScrubContext context;
  if (auto home = home_dir()) context.home = home->string();
  if (auto folder = app_config_dir()) {
    if (auto token = read_file(*folder / "mcp-token")) {
      std::string value = *token;
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
      if (!value.empty()) context.secrets.push_back(value);
    }
  }
  return context;
}

// Secrets go first, in their original spelling: shortening the home folder earlier could alter a
// secret that contains that path, and it would no longer match.
std::string scrub_text(std::string text, const ScrubContext& context) {
  for (const auto& secret : context.secrets) replace_all(text, secret, kRedacted);
  text = redact_bearer_tokens(text);
  if (context.home.size() >= kMinimumHomeLength) replace_all(text, context.home, "~");
  return text;
}

nlohmann::json scrub_crash_event(nlohmann::json event, const ScrubContext& context) {
  // Erased at the top level only; deeper fields of this name just have their text scrubbed.
  if (event.is_object() && event.contains("server_name")) event.erase("server_name");
  return scrub_value(event, context);
}

std::string scrub_envelope(std::string_view envelope, const ScrubContext& context) {
  return rewrite_envelope(envelope, context, {});
}

bool read_crash_reporting_opt_in() {
  auto roaming = user_config_dir();
  return read_crash_reporting_opt_in(roaming ? std::optional<fs::path>(*roaming) : std::nullopt);
}

// The settings under the legacy identifier count only while the current file does not exist. If
// neither exists, the current path is loaded.
bool read_crash_reporting_opt_in(const std::optional<fs::path>& roaming) {
  if (!roaming) return true;
  fs::path chosen = *roaming / kAppIdentifier / "settings.json";
  std::error_code error;
  if (!fs::exists(chosen, error)) {
    fs::path legacy = *roaming / kLegacyAppIdentifier / "settings.json";
    if (fs::exists(legacy, error)) chosen = legacy;
  }
  return load_settings_from_path(chosen).privacy.crash_reporting;
}

// Splits the address into key, host and project path. After the scheme, "k1@host/eu/42/" gives key
// "k1", prefix "/eu" and id "42", and the envelope path becomes "/eu/api/42/envelope/". An "@"
// behind the first slash does not count as the key's end.
Result<ReportEndpoint> parse_report_endpoint(std::string_view address) {
  constexpr std::string_view scheme = "https://";
  if (address.substr(0, scheme.size()) != scheme) return make_error("the crash-report endpoint is not HTTPS");
  std::string_view rest = address.substr(scheme.size());
  size_t at = rest.find('@');
  size_t slash = rest.find('/');
  if (at == std::string_view::npos || slash == std::string_view::npos || at > slash || at == 0)
    return make_error("the crash-report endpoint has no public key");
  std::string_view key = rest.substr(0, at);
  std::string_view host = rest.substr(at + 1, slash - at - 1);
  // With a trailing slash left in place, the id taken after the last slash would be empty.
  std::string_view project = rest.substr(slash + 1);
  while (!project.empty() && project.back() == '/') project.remove_suffix(1);
  if (host.empty() || project.empty()) return make_error("the crash-report endpoint has no project");
  // The key goes into a request header and the project into the URL path, so other characters,
  // line breaks among them, are refused.
  for (char c : std::string(key) + std::string(project))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '-' && c != '_')
      return make_error("the crash-report endpoint is malformed");
  size_t last = project.rfind('/');
  std::string prefix = last == std::string_view::npos ? "" : "/" + std::string(project.substr(0, last));
  std::string id(last == std::string_view::npos ? project : project.substr(last + 1));
  return ReportEndpoint{"https://" + std::string(host) + prefix + "/api/" + id + "/envelope/", std::string(key)};
}

// The mutex guards queue, breadcrumbs, sending and stopping. The endpoint and ca_file are set
// before the worker starts and only read afterwards. The condition variable wakes both the worker
// and flush, hence notify_all throughout.
struct CrashReporter::State {
  ReportEndpoint endpoint;
  std::string ca_file;
  std::mutex mutex;
  std::condition_variable changed;
  struct Queued {
    std::string envelope;
    std::function<void(bool accepted)> delivered;
  };
  std::deque<Queued> queue;
  std::deque<nlohmann::json> breadcrumbs;
  // True from taking an envelope off the queue until its callback has returned; an empty queue
  // alone does not mean the last report is out.
  bool sending = false;
  bool stopping = false;
  std::thread worker;

  // Whether the server accepted the envelope (answered 2xx).
  bool post(const std::string& body) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    std::string auth = "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=quivet/" QUIVET_VERSION
                       ", sentry_key=" +
                       endpoint.public_key;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-sentry-envelope");
    headers = curl_slist_append(headers, auth.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, endpoint.envelope_url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Keeps libcurl from using signals for timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Also bounds how long a stalled server can hold up flush and the destructor, per envelope.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy the body, so it must outlive the transfer. The explicit size lets it
    // contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    // A report that cannot be sent never troubles the user; its sender decides what to keep.
    long status = 0;
    bool posted = curl_easy_perform(curl) == CURLE_OK;
    if (posted) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The header list must stay alive until the transfer has ended.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return posted && status >= 200 && status < 300;
  }

  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [this] { return stopping || !queue.empty(); });
      // The wait ends with an empty queue only when stopping is set, so envelopes queued before
      // shutdown are still sent.
      if (queue.empty()) return;
      Queued next = std::move(queue.front());
      queue.pop_front();
      sending = true;
      // Copied under the lock, so an event carries the breadcrumbs as they stand when it is sent,
      // not when it was queued.
      auto crumbs = breadcrumbs;
      // Posting can take many seconds; with the lock released, senders and add_breadcrumb need not
      // wait for the network.
      lock.unlock();
      bool accepted = post(rewrite_envelope(next.envelope, current_scrub_context(), crumbs));
      // Runs on the worker thread without the lock, while sending is still true. The callback may
      // queue another envelope but must not call flush, which would wait for itself.
      if (next.delivered) next.delivered(accepted);
      lock.lock();
      sending = false;
      changed.notify_all();
    }
  }
};

CrashReporter::CrashReporter(ReportEndpoint endpoint, std::string ca_file) : state_(std::make_unique<State>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  state_->endpoint = std::move(endpoint);
  state_->ca_file = std::move(ca_file);
  // Started last, since the worker reads the fields set above. The raw pointer stays valid because
  // the destructor joins the thread before state_ goes away.
  state_->worker = std::thread([state = state_.get()] { state->run(); });
}

// Blocks until the queue is drained. It must not run on the worker thread, for instance by a
// callback dropping the last reference, as a thread cannot join itself.
CrashReporter::~CrashReporter() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->worker.join();
}

// Returns at once. The envelope is queued unscrubbed, and the worker later calls delivered, if one
// is set, with the outcome.
void CrashReporter::send_envelope(std::string envelope, std::function<void(bool accepted)> delivered) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back({std::move(envelope), std::move(delivered)});
  }
  state_->changed.notify_all();
}

// Keeps the newest kMaxBreadcrumbs entries. Sending does not clear them, so later events carry
// them again.
void CrashReporter::add_breadcrumb(nlohmann::json breadcrumb) {
  std::lock_guard lock(state_->mutex);
  state_->breadcrumbs.push_back(std::move(breadcrumb));
  while (state_->breadcrumbs.size() > kMaxBreadcrumbs) state_->breadcrumbs.pop_front();
}

void CrashReporter::flush() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->queue.empty() && !state_->sending; });
}

void install_native_crash_reporting() {
  if (auto folder = app_config_dir()) install_native_crash_handler(native_crash_report_path(*folder));
}

std::shared_ptr<CrashReporter> init_crash_reporting(std::string_view endpoint) {
  std::string ca_file;
  // End-to-end tests point a build without an endpoint at their own loopback server; only a
  // program started for automation listens to this.
  const char* automation = std::getenv("QUIVET_AUTOMATION");
  const char* test_endpoint = std::getenv("QUIVET_TEST_CRASH_REPORT_ENDPOINT");
  // The environment is consulted only when the passed endpoint is empty, so it cannot redirect a
  // build that has one.
  if (endpoint.empty() && automation && std::string_view(automation) == "1" && test_endpoint) {
    endpoint = test_endpoint;
    if (const char* ca = std::getenv("QUIVET_TEST_CRASH_REPORT_CA")) ca_file = ca;
  }
  // Returns null when there is no endpoint, when the settings turn reporting off or, below, when
  // the address is malformed.
  if (endpoint.empty() || !read_crash_reporting_opt_in()) return nullptr;
  auto parsed = parse_report_endpoint(endpoint);
  if (!parsed) return nullptr;
  auto reporter = std::make_shared<CrashReporter>(std::move(*parsed), std::move(ca_file));
  {
    std::lock_guard lock(active_mutex());
    active_reporter() = reporter;
  }
  // What earlier native crashes left behind goes out first.
  if (auto folder = app_config_dir()) send_native_crash_reports(*reporter, native_crash_report_path(*folder));
  return reporter;
}

void run_crash_report_command(CommandCall& call) {
  std::shared_ptr<CrashReporter> reporter;
  {
    std::lock_guard lock(active_mutex());
    // The shared pointer keeps the reporter alive until this command ends, even if its owner
    // releases it meanwhile.
    reporter = active_reporter().lock();
  }
  // With reporting off, both commands are answered like unknown ones.
  if (!reporter || (call.name != "envelope" && call.name != "breadcrumb"))
    return call.reply->reject("Command " + call.name + " not found");
  const auto* arguments = std::get_if<json::Value>(&call.payload);
  if (call.name == "envelope") {
    auto envelope = args::take_text(call, "envelope");
    if (!envelope) return call.reply->reject(envelope.error());
    reporter->send_envelope(std::move(*envelope));
    // Resolves once the envelope is queued; the caller does not learn whether it was delivered.
    return call.reply->resolve("null");
  }
  const json::Value* breadcrumb = arguments ? arguments->find("breadcrumb") : nullptr;
  if (!breadcrumb) return call.reply->reject("missing breadcrumb");
  nlohmann::json value = json::to_nlohmann(*breadcrumb);
  if (!value.is_object()) return call.reply->reject("the breadcrumb is not an object");
  reporter->add_breadcrumb(std::move(value));
  call.reply->resolve("null");
}

}  // namespace quivet::crash_reports

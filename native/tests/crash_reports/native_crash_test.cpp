/*
 * Crashes child processes on purpose and examines the report each leaves behind. A child installs
 * the handler and dies by a signal, while the parent reads the wait status and the report file.
 * Later tests turn such a file into an event, or hand it to a CrashReporter as the next start of
 * the program would, against local HTTPS servers that accept or fail. Together they check that a
 * report is whole, is kept until delivered, is scrubbed on sending and is not reached through a
 * link.
 */
#include "crash_reports/native_crash.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "crash_reports/crash_reports.hpp"
#include "quivet/random.hpp"

#include "../updater/https_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quivet::crash_reports;
using nlohmann::json;

// A file that cannot be opened gives an empty string, so the checks on its content fail instead of
// the read.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Folder {
  // Picks a random name but does not create the folder. The destructor removes whatever was put
  // there, also when an assertion leaves the test early.
  fs::path root = fs::temp_directory_path() / ("quivet-crash-" + quivet::random_hex(6));
  ~Folder() { fs::remove_all(root); }
};

// Runs `crash` in a child process with the handler installed; answers how the child ended.
int crash_in_child(const fs::path& report, void (*crash)()) {
  // Everything after the fork that is dangerous happens in the child, so the test runner keeps its
  // own signal handling.
  pid_t child = fork();
  if (child == 0) {
    install_native_crash_handler(report);
    crash();
    // Reached when the crash did not end the process. _exit skips the exit handlers and the
    // buffered output copied from the runner, and the plain status 0 makes the callers'
    // WIFSIGNALED checks fail.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// On a thread of its own: the test runner would catch it on the test's thread.
void throw_uncaught() {
  // An exception that leaves a thread's function calls std::terminate, which aborts, so the
  // process ends by SIGABRT before join can return.
  std::thread([] { throw std::runtime_error("vault index broke"); }).join();
}

TEST(NativeCrash, FatalSignalsAndUncaughtExceptionsLeaveAReportAndStillEndTheProcess) {
  // A row names the signal the report must state, the signal the child must die of, and the
  // exception text, which is null where the report must have no exception line.
  struct Case {
    const char* name;
    void (*crash)();
    int signal;
    const char* exception;
  };
  const Case cases[] = {
      {"SIGSEGV", [] { kill(getpid(), SIGSEGV); }, SIGSEGV, nullptr},
      {"SIGABRT", [] { std::abort(); }, SIGABRT, nullptr},
      {"SIGBUS", [] { raise(SIGBUS); }, SIGBUS, nullptr},
      {"SIGFPE", [] { raise(SIGFPE); }, SIGFPE, nullptr},
      {"SIGILL", [] { raise(SIGILL); }, SIGILL, nullptr},
      {"SIGABRT", [] { throw_uncaught(); }, SIGABRT, "vault index broke"},
  };
  for (const auto& c : cases) {
    Folder folder;
    fs::path report = native_crash_report_path(folder.root);
    int status = crash_in_child(report, c.crash);
    // Writing the report must not swallow the signal: the parent still has to see a death by that
    // same signal and not a normal exit.
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
    EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
    std::string text = slurp(report);
    // rfind with position 0 can match at the very start only, so this is a test for a prefix.
    EXPECT_EQ(text.rfind(std::string("signal: ") + c.name + "\nversion: " QUIVET_VERSION "\n", 0), 0u) << text;
    // The closing "end" line shows that the report was written to its last step.
    EXPECT_TRUE(text.ends_with("\nend\n")) << text;
    EXPECT_EQ(text.find("exception: ") != std::string::npos, c.exception != nullptr) << text;
    if (c.exception) {
      EXPECT_NE(text.find(std::string("exception: ") + c.exception + "\n"), std::string::npos) << text;
    }
    // A backtrace of at least a few frames follows, one per line.
    size_t at = text.find("backtrace:\n");
    ASSERT_NE(at, std::string::npos) << text;
    // The count starts at the "backtrace:" line and takes in the closing "end" line, so 4 newlines
    // mean at least two frames between them.
    EXPECT_GE(std::count(text.begin() + static_cast<long>(at), text.end(), '\n'), 4) << text;
    // A report can hold private paths, so other users of the machine must not be able to read it.
    EXPECT_EQ(fs::status(report).permissions() & fs::perms::others_read, fs::perms::none);
  }
}

TEST(NativeCrash, ReadsAReportIntoAFatalEventWithTheInnermostFrameLast) {
  auto event = native_crash_event(
      "signal: SIGSEGV\nversion: 0.2.0\nbacktrace:\n/opt/quivet(crash_here+0x10) [0x401000]\n"
      "/lib/libc.so.6(+0x3bfd0) [0x7f00]\n");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["level"], "fatal");
  EXPECT_EQ((*event)["release"], "quivet@0.2.0");
  const json& value = (*event)["exception"]["values"][0];
  EXPECT_EQ(value["type"], "SIGSEGV");
  const json& frames = value["stacktrace"]["frames"];
  ASSERT_EQ(frames.size(), 2u);
  // The report lists the innermost frame first and the event lists it last, so the first line of
  // the text ends up at index 1.
  EXPECT_EQ(frames[1]["function"], "crash_here");
  EXPECT_EQ(frames[1]["filename"], "/opt/quivet");
  EXPECT_EQ(frames[1]["instruction_addr"], "0x401000");
  // "(+0x3bfd0)" holds an offset without a name, so the frame has no function key rather than an
  // empty one.
  EXPECT_FALSE(frames[0].contains("function"));
  // None of these texts has a signal line, and without one no event is made.
  for (const char* text : {"", "not a report\n", "backtrace:\nx\n"}) EXPECT_FALSE(native_crash_event(text)) << text;
}

// Five threads meet, then each sends the process a different fatal signal at the same moment:
// the signals land on whichever threads do not block them, the one writing the report included.
void five_signals_at_once() {
  // The parent never runs this function, so its counter stays 0 and every forked child starts
  // counting from 0 again.
  static std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    threads.emplace_back([signal] {
      ready.fetch_add(1);
      // Spins until the fifth thread has arrived, so that the signals go out as close together as
      // possible.
      while (ready.load() < 5) {
      }
      // kill addresses the process, so the kernel picks the receiving thread; raise would tie the
      // signal to the sender.
      kill(getpid(), signal);
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST(NativeCrash, FiveFatalSignalsAtOnceLeaveOneWholeReport) {
  // The outcome depends on timing, so one good round would prove little.
  for (int round = 0; round < 20; ++round) {
    Folder folder;
    fs::path report = native_crash_report_path(folder.root);
    int status = crash_in_child(report, five_signals_at_once);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    std::string text = slurp(report);
    size_t signals = 0;
    // Counts the "signal: " headers. Two would mean that a second thread had written its own
    // report into the same file.
    for (size_t at = text.find("signal: "); at != std::string::npos; at = text.find("signal: ", at + 1)) ++signals;
    EXPECT_EQ(signals, 1u) << "round " << round << ":\n" << text;
    EXPECT_EQ(text.rfind("signal: SIG", 0), 0u) << "round " << round << ":\n" << text;
    EXPECT_TRUE(text.ends_with("\nend\n")) << "round " << round << ":\n" << text;
    // The process ends by the signal its report names.
    EXPECT_EQ(text.rfind(std::string("signal: SIG") + sigabbrev_np(WTERMSIG(status)) + "\n", 0), 0u) << text;
    auto event = native_crash_event(text);
    ASSERT_TRUE(event) << text;
    EXPECT_GE((*event)["exception"]["values"][0]["stacktrace"]["frames"].size(), 3u) << text;
  }
}

TEST(NativeCrash, ALinkInTheReportsPlaceIsNeverFollowed) {
  Folder folder;
  fs::path report = native_crash_report_path(folder.root);
  // The child has not run yet, so the folder has to be made here before a link can be placed in
  // it.
  fs::create_directories(report.parent_path());
  fs::path outside = folder.root / "outside.txt";
  std::ofstream(outside) << "keep\n";
  // The crash writes its own report in the link's place.
  fs::create_symlink(outside, report);
  ASSERT_TRUE(WIFSIGNALED(crash_in_child(report, [] { kill(getpid(), SIGSEGV); })));
  EXPECT_EQ(slurp(outside), "keep\n");
  EXPECT_FALSE(fs::is_symlink(report));
  EXPECT_EQ(slurp(report).rfind("signal: SIGSEGV\n", 0), 0u);

  // A start finds a link where the report belongs: the link goes, its target is neither read
  // nor sent nor touched.
  fs::remove(report);
  // The target is now a well-formed report. If the link were followed, the event would be built
  // and sent, and the checks below would notice.
  std::ofstream(outside) << "signal: SIGSEGV\nversion: 0.2.0\nbacktrace:\nprivate line\nend\n";
  fs::create_symlink(outside, report);
  const auto& material = update_test::Material::get();
  update_test::HttpsServer server(material.server_certificate, material.server_key);
  server.route("/api/42/envelope/", {200, "{}"});
  auto endpoint = parse_report_endpoint("https://abc123@127.0.0.1:" + std::to_string(server.port()) + "/42");
  ASSERT_TRUE(endpoint);
  {
    CrashReporter reporter(*endpoint, material.ca.string());
    EXPECT_EQ(send_native_crash_reports(reporter, report), 0u);
    reporter.flush();
  }
  EXPECT_TRUE(server.requests().empty());
  // symlink_status looks at the link itself. A plain exists would follow it and could not tell a
  // link whose target is gone from no link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(report)));
  EXPECT_TRUE(fs::is_empty(report.parent_path()));
  EXPECT_NE(slurp(outside).find("private line"), std::string::npos);
}

TEST(NativeCrash, AReportStaysUntilItsServerAcceptedIt) {
  const auto& material = update_test::Material::get();
  Folder folder;
  fs::path report = native_crash_report_path(folder.root);
  ASSERT_TRUE(WIFSIGNALED(crash_in_child(report, [] { kill(getpid(), SIGSEGV); })));
  // Counts directory entries instead of looking for one name, since a report waiting to be sent
  // may be stored under another.
  auto reports_left = [&] {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(report.parent_path())) ++count;
    return count;
  };

  // A start whose endpoint cannot be reached, then one whose server fails: the report stays.
  uint16_t closed_port = 0;
  {
    update_test::HttpsServer gone(material.server_certificate, material.server_key);
    // The server goes away with this block, which leaves a port number where nothing listens any
    // more.
    closed_port = gone.port();
  }
  update_test::HttpsServer failing(material.server_certificate, material.server_key);
  failing.route("/api/42/envelope/", {503, ""});
  for (uint16_t port : {closed_port, failing.port()}) {
    auto endpoint = parse_report_endpoint("https://abc123@127.0.0.1:" + std::to_string(port) + "/42");
    ASSERT_TRUE(endpoint);
    CrashReporter reporter(*endpoint, material.ca.string());
    // The result counts the reports handed to the reporter, not those delivered: it is 1 although
    // neither server accepts the report.
    EXPECT_EQ(send_native_crash_reports(reporter, report), 1u) << port;
    reporter.flush();
    EXPECT_EQ(reports_left(), 1u) << port;
  }
  // The 503 server was contacted once, so its failure was a real answer and not a connection that
  // was never made.
  EXPECT_EQ(failing.requests().size(), 1u);

  // A second crash meanwhile: both go at the next start, and go once each.
  ASSERT_TRUE(WIFSIGNALED(crash_in_child(report, [] { std::abort(); })));
  update_test::HttpsServer server(material.server_certificate, material.server_key);
  server.route("/api/42/envelope/", {200, "{}"});
  auto endpoint = parse_report_endpoint("https://abc123@127.0.0.1:" + std::to_string(server.port()) + "/42");
  {
    CrashReporter reporter(*endpoint, material.ca.string());
    // Two reports are found, so the second crash did not overwrite the one still waiting.
    EXPECT_EQ(send_native_crash_reports(reporter, report), 2u);
    reporter.flush();
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Joined because the order of the two posts is not part of the check.
  std::string bodies = requests[0].body + requests[1].body;
  EXPECT_NE(bodies.find("\"type\":\"SIGSEGV\""), std::string::npos);
  EXPECT_NE(bodies.find("\"type\":\"SIGABRT\""), std::string::npos);
  EXPECT_EQ(reports_left(), 0u);
  CrashReporter again(*endpoint, material.ca.string());
  // A further start finds nothing, so an accepted report is not sent twice.
  EXPECT_EQ(send_native_crash_reports(again, report), 0u);
}

TEST(NativeCrash, ACrashIsSentAtTheNextStartScrubbed) {
  const auto& material = update_test::Material::get();
  update_test::HttpsServer server(material.server_certificate, material.server_key);
  server.route("/api/42/envelope/", {200, "{}"});
  auto endpoint = parse_report_endpoint("https://abc123@127.0.0.1:" + std::to_string(server.port()) + "/42");
  ASSERT_TRUE(endpoint);
  std::string home = current_scrub_context().home;
  ASSERT_GE(home.size(), 4u);
  Folder folder;
  fs::path report = native_crash_report_path(folder.root);
  int status = crash_in_child(report, [] { kill(getpid(), SIGSEGV); });
  ASSERT_TRUE(WIFSIGNALED(status));
  // A library loaded from the home folder names it in the backtrace.
  std::string text = slurp(report);
  // Inserts in front of the closing "end" line, 4 bytes from the end of the text, so the new line
  // counts as one more frame of the backtrace.
  text.insert(text.size() - std::string("end\n").size(), home + "/.local/lib/libplugin.so(hook+0x4) [0x7f01]\n");
  std::ofstream(report, std::ios::trunc) << text;
  {
    CrashReporter reporter(*endpoint, material.ca.string());
    EXPECT_EQ(send_native_crash_reports(reporter, report), 1u);
    reporter.flush();
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  // The raw report still holds the home path, so its absence here shows that scrubbing happens on
  // the way out.
  EXPECT_EQ(body.find(home), std::string::npos) << body;
  EXPECT_NE(body.find("~/.local/lib/libplugin.so"), std::string::npos) << body;
  EXPECT_NE(body.find("\"type\":\"SIGSEGV\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"release\":\"quivet@" QUIVET_VERSION "\""), std::string::npos) << body;
  EXPECT_EQ(body.find("server_name"), std::string::npos) << body;
  EXPECT_EQ(body.find("ip_address"), std::string::npos) << body;
}

}  // namespace

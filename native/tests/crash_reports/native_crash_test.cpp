#include "crash_reports/native_crash.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Folder {
  fs::path root = fs::temp_directory_path() / ("quivet-crash-" + quivet::random_hex(6));
  ~Folder() { fs::remove_all(root); }
};

// Runs `crash` in a child process with the handler installed; answers how the child ended.
int crash_in_child(const fs::path& report, void (*crash)()) {
  pid_t child = fork();
  if (child == 0) {
    install_native_crash_handler(report);
    crash();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// On a thread of its own: the test runner would catch it on the test's thread.
void throw_uncaught() {
  std::thread([] { throw std::runtime_error("vault index broke"); }).join();
}

TEST(NativeCrash, FatalSignalsAndUncaughtExceptionsLeaveAReportAndStillEndTheProcess) {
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
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
    EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
    std::string text = slurp(report);
    EXPECT_EQ(text.rfind(std::string("signal: ") + c.name + "\nversion: " QUIVET_VERSION "\n", 0), 0u) << text;
    EXPECT_EQ(text.find("exception: ") != std::string::npos, c.exception != nullptr) << text;
    if (c.exception) {
      EXPECT_NE(text.find(std::string("exception: ") + c.exception + "\n"), std::string::npos) << text;
    }
    // A backtrace of at least a few frames follows, one per line.
    size_t at = text.find("backtrace:\n");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GE(std::count(text.begin() + static_cast<long>(at), text.end(), '\n'), 4) << text;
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
  EXPECT_EQ(frames[1]["function"], "crash_here");
  EXPECT_EQ(frames[1]["filename"], "/opt/quivet");
  EXPECT_EQ(frames[1]["instruction_addr"], "0x401000");
  EXPECT_FALSE(frames[0].contains("function"));
  for (const char* text : {"", "not a report\n", "backtrace:\nx\n"}) EXPECT_FALSE(native_crash_event(text)) << text;
}

TEST(NativeCrash, ACrashIsSentAtTheNextStartScrubbedAndThenRemoved) {
  const auto& material = update_test::Material::get();
  update_test::HttpsServer server(material.server_certificate, material.server_key);
  auto endpoint = parse_report_endpoint("https://abc123@127.0.0.1:" + std::to_string(server.port()) + "/42");
  ASSERT_TRUE(endpoint);
  std::string home = current_scrub_context().home;
  ASSERT_GE(home.size(), 4u);
  Folder folder;
  fs::path report = native_crash_report_path(folder.root);
  int status = crash_in_child(report, [] { kill(getpid(), SIGSEGV); });
  ASSERT_TRUE(WIFSIGNALED(status));
  // A library loaded from the home folder names it in the backtrace.
  std::ofstream(report, std::ios::app) << home << "/.local/lib/libplugin.so(hook+0x4) [0x7f01]\n";
  {
    CrashReporter reporter(*endpoint, material.ca.string());
    EXPECT_TRUE(send_native_crash_report(reporter, report));
    reporter.flush();
  }
  EXPECT_FALSE(fs::exists(report));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  EXPECT_EQ(body.find(home), std::string::npos) << body;
  EXPECT_NE(body.find("~/.local/lib/libplugin.so"), std::string::npos) << body;
  EXPECT_NE(body.find("\"type\":\"SIGSEGV\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"release\":\"quivet@" QUIVET_VERSION "\""), std::string::npos) << body;
  EXPECT_EQ(body.find("server_name"), std::string::npos) << body;
  EXPECT_EQ(body.find("ip_address"), std::string::npos) << body;

  // Nothing left: the next start sends nothing.
  CrashReporter again(*endpoint, material.ca.string());
  EXPECT_FALSE(send_native_crash_report(again, report));
}

}  // namespace

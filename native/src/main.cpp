// quivet: the desktop program. A known client word is answered in-process without
// touching GTK (so it works without a display); anything else launches the
// application, whose arguments are not used.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "crash_reports/crash_reports.hpp"
#include "runtime/app.hpp"
#include "dispatch/dispatcher.hpp"
#include "app/host_setup.hpp"
#include "app/start_up_state.hpp"
#include "agent_server/commands.hpp"
#include "quivet/os_error.hpp"
#include "quivet_client/cli.hpp"
#include "shell/app_context.hpp"
#include "shell/shell.hpp"
#include "shell/script_engine.hpp"
#include "shell/web_painting.hpp"

const quivet::EmbeddedFileTable& quivet_interface_files();

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  quivet::EmbeddedFileTable files;
  std::optional<quivet::AppContext> context;
  std::string failure;
};

void* context_thread_main(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = quivet::build_app_context(job->files);
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

[[noreturn]] void run() {
  // Before any thread starts: it may set the web processes' environment.
  quivet::choose_web_painting();
  quivet::choose_script_engine_tiers();
  quivet::crash_reports::install_native_crash_reporting();
  // The guard lives as long as the process: the event loop ends it without returning.
  static std::shared_ptr<quivet::crash_reports::CrashReporter> crash_guard =
      quivet::crash_reports::init_crash_reporting(QUIVET_CRASH_REPORT_ENDPOINT);
  auto app = std::make_unique<quivet::App>();
  quivet::ShellBuilder builder(*app);
  if (crash_guard) builder.plugin("sentry");
  builder.plugin("dialog").plugin("updater").plugin("process");
  quivet::register_managed_states(*app);
  builder.setup([](quivet::App& running) { quivet::run_setup_hook(running); });
  builder.invoke_handler([](quivet::CommandCall& call) { return quivet::invoke_handler(call); });
  builder.start_up_state([](quivet::App& running) { return quivet::start_up_state(running); });
  builder.starts_light([](quivet::App& running, bool system_prefers_dark) {
    return quivet::starts_in_light_theme(running, system_prefers_dark);
  });

  // The context is built on its own thread with a large stack, never on the main one.
  ContextJob job{quivet_interface_files(), std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, context_thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", quivet::os_error_text(created).c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", job.failure.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }

  auto shell = builder.build(std::move(*job.context));
  if (!shell) {
    std::fprintf(stderr, "error while building the Quivet application: %s\n", shell.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  quivet::install_termination_signals(*app);
  int code = (*shell)->run([](quivet::App& running, quivet::RunEvent event) {
    if (event == quivet::RunEvent::Exit) quivet::agent_server::remove_cli_json_at_exit(running);
  });
  // Tasks still running (a dialog that nobody answers, a clone) are abandoned with the
  // process rather than joined.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto invocation = quivet::client::classify_args(args);
  if (!std::holds_alternative<quivet::client::NoArgs>(invocation) &&
      !std::holds_alternative<quivet::client::Path>(invocation))
    return quivet::client::run_cli_command(invocation);
  run();
}

/*
 * Binds eight command names to wrappers that run a body and send its outcome as the reply. Status
 * queries and the reveal run at once on the calling thread, while installs and uninstalls go to
 * the blocking pool. The shim functions do no work: they report that it is unsupported.
 */
#include "commands/cli_install.hpp"

#include <array>

#include "command_call/args.hpp"
#include "platform/reveal.hpp"
#include "quivet/known_folders.hpp"
#include "skill_install/agent_skills.hpp"
#include "skill_install/desktop_extension.hpp"

namespace quivet {

std::string cli_status() { return "unsupported"; }
Status install_cli() { return make_error(kCliShimUnsupported); }
Status uninstall_cli() { return make_error(kCliShimUnsupported); }

namespace {

// A failed lookup becomes an empty optional and its error is dropped, so the skill functions
// receive an absent home, not a failure.
OptionalHome current_home() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home;
}

// A managed ResourceBase takes precedence; the executable's folder is used only when none is
// registered.
Result<std::filesystem::path> resource_base(App* app) {
  if (auto* base = app->states().get<ResourceBase>()) return base->resolve();
  return executable_folder();
}

void wrap_skill_status(CommandCall&& call) {
  args::run_now(call, [] { return to_json(skill_status(current_home())); });
}

void wrap_install_skill(CommandCall&& call) {
  // The prefix marks a failure of the pool job itself. An error returned by install_skill reaches
  // the page with its own text, without the prefix.
  args::run_in_pool(std::move(call), "install task failed: ", []() -> Result<nlohmann::ordered_json> {
    QUIVET_ASSIGN_OR_RETURN(auto outcomes, install_skill(current_home()));
    return to_json(outcomes);
  });
}

void wrap_uninstall_skill(CommandCall&& call) {
  args::run_in_pool(std::move(call), "uninstall task failed: ", [] { return to_json(uninstall_skill(current_home())); });
}

void wrap_cli_status(CommandCall&& call) {
  args::run_now(call, [] { return cli_status(); });
}

void wrap_install_cli(CommandCall&& call) {
  args::run_in_pool(std::move(call), "install task failed: ", [] { return install_cli(); });
}

void wrap_uninstall_cli(CommandCall&& call) {
  args::run_in_pool(std::move(call), "uninstall task failed: ", [] { return uninstall_cli(); });
}

void wrap_desktop_extension_status(CommandCall&& call) {
  args::run_now(call, [](App* app) { return desktop_extension_status(resource_base(app)); }, args::app());
}

void wrap_desktop_extension_reveal(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app) {
        // The callback copies the app pointer, so it does not refer to the body's parameter.
        return desktop_extension_reveal(resource_base(app), [app](const std::filesystem::path& file) {
          return platform::reveal_in_file_manager(*app, file);
        });
      },
      args::app());
}

// The size must match the rows: a smaller one does not compile, and a larger one leaves an empty
// name with a null wrapper.
const std::array<CommandRow, 8> kRows = {{
    {"cli_status", CommandMode::Loop, wrap_cli_status},
    {"install_cli", CommandMode::TaskAndPool, wrap_install_cli},
    {"uninstall_cli", CommandMode::TaskAndPool, wrap_uninstall_cli},
    {"skill_status", CommandMode::Loop, wrap_skill_status},
    {"install_skill", CommandMode::TaskAndPool, wrap_install_skill},
    {"uninstall_skill", CommandMode::TaskAndPool, wrap_uninstall_skill},
    {"desktop_extension_status", CommandMode::Loop, wrap_desktop_extension_status},
    {"desktop_extension_reveal", CommandMode::Loop, wrap_desktop_extension_reveal},
}};

}  // namespace

// The span stays valid because kRows has static storage.
std::span<const CommandRow> agent_integration_commands() { return kRows; }

}  // namespace quivet

#include "commands/config_commands.hpp"

#include <array>

#include "command_call/args.hpp"
#include "store/config.hpp"

namespace quivet {

namespace {

void wrap_config_load(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app) -> Result<nlohmann::ordered_json> {
        auto config = load_config(*app);
        send_config_file_notices(*app);
        if (!config) return std::move(config).take_error();
        return config_to_json(*config);
      },
      args::app());
}

void wrap_config_save(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app, Config config) -> Status {
        // The current file passes through the loader first so that an unparsable one
        // is kept as config.json.bak before the new record replaces it.
        Status saved = update_config(*app, [&](Config& current) -> Status {
          current = std::move(config);
          return {};
        });
        send_config_file_notices(*app);
        return saved;
      },
      args::app(), args::record<Config>("config", parse_config_arg));
}

const std::array<CommandRow, 2> kRows = {{
    {"config_load", CommandMode::Loop, wrap_config_load},
    {"config_save", CommandMode::Loop, wrap_config_save},
}};

}  // namespace

std::span<const CommandRow> config_commands() { return kRows; }

}  // namespace quivet

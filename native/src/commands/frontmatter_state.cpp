/*
 * Keeps a small JSON map of folded states in the app's configuration folder and offers it to the
 * page as a read and a write command. A read turns the file into a map and back into JSON; a file
 * that is absent, unreadable or malformed counts as an empty map. A write takes the whole map from
 * the page and replaces the file with it, so entries the page leaves out are gone. One decoder,
 * state_map_from_value, serves both the file and the command argument, so both obey the same
 * rules.
 */
#include "commands/frontmatter_state.hpp"

#include <array>

#include <fmt/format.h>

#include "command_call/args.hpp"
#include "quivet/atomic_file.hpp"
#include "quivet/json_writer.hpp"
#include "quivet/log.hpp"
#include "quivet/text.hpp"

namespace quivet {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "quivet_lib::commands::frontmatter_state";
}

Result<fs::path> frontmatter_state_path(const App& app) {
  auto dir = app.config_dir();
  if (!dir) return make_error("Cannot resolve app config dir: " + dir.error());
  return *dir / "frontmatter-state.json";
}

Result<FrontmatterStateMap> state_map_from_value(const json::Decoder& decoder, const json::Value& value) {
  FrontmatterStateMap state;
  // The first value that is not a boolean fails the whole map, and the entries read before it are
  // discarded with the local state.
  QUIVET_TRY(decoder.map(value, "a map", [&](const std::string& key, const json::Value& item) -> Status {
    QUIVET_ASSIGN_OR_RETURN(bool folded, decoder.boolean(item));
    state[key] = folded;
    return {};
  }));
  return state;
}

nlohmann::json frontmatter_state_to_json(const FrontmatterStateMap& state) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, folded] : state) out[key] = folded;
  return out;
}

FrontmatterStateMap load_frontmatter_state(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  // A path that cannot be examined, a missing file included, gives an empty map without a log
  // entry. The warnings below are kept for a file that is there but cannot be used.
  if (ec) return {};
  auto log = logger(kLogTarget);
  auto text = read_file(path);
  // Bad UTF-8 is turned into a read failure, so the branch below handles both cases and the parser
  // is not given such text.
  if (text && !text::is_valid_utf8(*text)) text = make_error("stream did not contain valid UTF-8");
  if (!text) {
    log->warn("frontmatter_state: failed to read {} ({}) \u2014 empty map", path.string(), text.error());
    return {};
  }
  auto value = json::parse(*text);
  // A parse error and a decoding error are brought into one Result, so a single warning covers
  // both.
  Result<FrontmatterStateMap> state = value ? state_map_from_value(json::Decoder(json::Decoder::Positions::Include), *value)
                                            : Result<FrontmatterStateMap>(std::move(value).take_error());
  if (!state) {
    log->warn("frontmatter_state: malformed JSON at {} ({}) \u2014 empty map", path.string(), state.error());
    return {};
  }
  return std::move(state).value();
}

Status save_frontmatter_state(const fs::path& path, const FrontmatterStateMap& state) {
  fs::path temporary = path;
  // "frontmatter-state.json" gives "frontmatter-state.json.tmp" in the same folder. A rename
  // cannot cross file systems, so the temporary file has to stay beside its target.
  temporary.replace_extension("json.tmp");
  std::string text = json::indented(frontmatter_state_to_json(state), 2);
  return atomic_replace(path, text,
                        AtomicWriteOptions{.temporary = temporary,
                                           .words = AtomicFailureWords{"Failed to create frontmatter-state parent dir",
                                                                       "Failed to write frontmatter-state tmp",
                                                                       "Failed to atomically install frontmatter state at"}});
}

namespace {

void wrap_frontmatter_state_read(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app) -> Result<nlohmann::json> {
        QUIVET_ASSIGN_OR_RETURN(fs::path path, frontmatter_state_path(*app));
        // Loading has no error to return, so the read command fails here only when the
        // configuration folder is unknown.
        return frontmatter_state_to_json(load_frontmatter_state(path));
      },
      args::app());
}

void wrap_frontmatter_state_write(CommandCall&& call) {
  args::run_now(
      call,
      [](App* app, const FrontmatterStateMap& state) -> Status {
        QUIVET_ASSIGN_OR_RETURN(fs::path path, frontmatter_state_path(*app));
        return save_frontmatter_state(path, state);
      },
      args::app(), args::record<FrontmatterStateMap>("state", state_map_from_value));
}

const std::array<CommandRow, 2> kRows = {{
    {"frontmatter_state_read", CommandMode::Loop, wrap_frontmatter_state_read},
    {"frontmatter_state_write", CommandMode::Loop, wrap_frontmatter_state_write},
}};

}  // namespace

std::span<const CommandRow> frontmatter_state_commands() { return kRows; }

}  // namespace quivet

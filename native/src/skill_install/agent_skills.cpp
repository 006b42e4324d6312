/*
 * Installs, removes and reports one skill file per agent, at a path built from the home folder and
 * the agent's entry in AGENT_SKILL_TARGETS. The client functions do the work on the file itself;
 * the code here picks the targets, gathers one result for each and turns the lists into JSON.
 * Installing goes only to agents whose folder is found, while removal and status go through the
 * whole table. Status is read from disk on each call.
 */
#include "skill_install/agent_skills.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "quivet/log.hpp"
#include "quivet_client/skill.hpp"

namespace fs = std::filesystem;

namespace quivet {

namespace {

fs::path under_home(const fs::path& home, std::string_view relative) {
  fs::path path = home;
  // Joined one component at a time, so the separator is always the platform's.
  size_t start = 0;
  // For "a/b" the parts are [0,1) and [2,3), then start is 4 and the loop ends. The last part has
  // no separator after it, so end is set to the size, which also keeps npos out of the sum below.
  // A leading "/" gives an empty first part, so the result stays under home instead of replacing
  // it.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    path /= std::string(relative.substr(start, end - start));
    start = end + 1;
  }
  return path;
}

std::string_view blocked_name(BlockedKind kind) {
  switch (kind) {
    case BlockedKind::Symlink: return "symlink";
    case BlockedKind::ConflictNotOwned: return "conflictNotOwned";
    case BlockedKind::BaseUnresolved: return "baseUnresolved";
  }
  // Reached only by a value outside the enumerators.
  return "baseUnresolved";
}

}  // namespace

bool detect_agent(const AgentSkillTarget& target, const OptionalHome& home) {
  if (!home) return false;
  struct stat info;
  // stat follows links, so a link to a folder counts as detected; any failure counts as not
  // detected.
  return ::stat(under_home(*home, target.detect_folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Empty only when there is no home; whether the file exists is left to the callers.
std::optional<fs::path> skill_file_path(const AgentSkillTarget& target, const OptionalHome& home) {
  if (!home) return std::nullopt;
  return under_home(*home, target.skills_folder) / client::SKILL_FOLDER_NAME / client::SKILL_FILE_NAME;
}

// Detection is reported independently of the rest, and a status is never both installed and
// blocked.
SkillTargetStatus skill_target_status(const AgentSkillTarget& target, const OptionalHome& home) {
  SkillTargetStatus status{target.id, detect_agent(target, home), false, std::nullopt};
  auto path = skill_file_path(target, home);
  if (!path) {
    status.blocked = BlockedKind::BaseUnresolved;
    return status;
  }
  // Asked before the text is read, so a link is reported as such whatever its target holds. A
  // check that fails blocks nothing and falls through to the read.
  auto linked = client::check_skill_symlink(*path);
  if (linked && *linked) {
    status.blocked = BlockedKind::Symlink;
    return status;
  }
  auto text = client::read_skill_text(*path);
  // Without a text the target is neither installed nor blocked.
  if (!text) return status;
  if (client::is_owned_skill_text(*text)) status.installed = true;
  else status.blocked = BlockedKind::ConflictNotOwned;
  return status;
}

// Gives one outcome per target, in the order given; a failure is logged and the next target still
// gets its turn. Detection is not checked here: install_skill filters beforehand.
std::vector<AgentSkillOutcome> install_skill_for_agents(const std::vector<AgentSkillTarget>& targets,
                                                        const OptionalHome& home) {
  static const auto log = logger("quivet_lib::skill_install");
  std::vector<AgentSkillOutcome> outcomes;
  for (const auto& target : targets) {
    auto path = skill_file_path(target, home);
    SkillOpResult result = path ? client::install_skill_at(*path) : SkillOpResult::error("base directory unresolved");
    if (result.kind == SkillOpResult::Kind::Error)
      log->debug("[skill] install {} failed: {}", target.id, result.message);
    // The result is moved from here, so the log line above has to come first.
    outcomes.push_back({target.id, std::move(result)});
  }
  return outcomes;
}

std::optional<AgentSkillOutcome> uninstall_skill_for_agent(const AgentSkillTarget& target, const OptionalHome& home) {
  auto path = skill_file_path(target, home);
  if (!path) return std::nullopt;
  struct stat info;
  // lstat looks at the entry itself, so a dangling link still goes to remove_skill_at. So does any
  // error but ENOENT, which then shows up in an outcome instead of passing for "nothing there".
  if (::lstat(path->c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
  return AgentSkillOutcome{target.id, client::remove_skill_at(*path)};
}

std::vector<SkillTargetStatus> skill_status(const OptionalHome& home) {
  std::vector<SkillTargetStatus> statuses;
  for (const auto& target : AGENT_SKILL_TARGETS) statuses.push_back(skill_target_status(target, home));
  return statuses;
}

Result<std::vector<AgentSkillOutcome>> install_skill(const OptionalHome& home) {
  // Without this check no agent would be detected and the answer would be an empty list, just as
  // when no agent is present.
  if (!home) return make_error("could not resolve a home directory");
  std::vector<AgentSkillTarget> detected;
  for (const auto& target : AGENT_SKILL_TARGETS)
    if (detect_agent(target, home)) detected.push_back(target);
  return install_skill_for_agents(detected, home);
}

// Does not ask detect_agent, so a skill file is also found for an agent that no longer counts as
// detected. Targets with nothing to remove are left out of the list.
std::vector<AgentSkillOutcome> uninstall_skill(const OptionalHome& home) {
  std::vector<AgentSkillOutcome> outcomes;
  for (const auto& target : AGENT_SKILL_TARGETS)
    if (auto outcome = uninstall_skill_for_agent(target, home)) outcomes.push_back(std::move(*outcome));
  return outcomes;
}

nlohmann::ordered_json to_json(const SkillOpResult& result) {
  nlohmann::ordered_json json;
  json["kind"] = std::string(client::skill_op_kind_name(result.kind));
  if (result.kind == SkillOpResult::Kind::Error) json["message"] = result.message;
  return json;
}

nlohmann::ordered_json to_json(const std::vector<AgentSkillOutcome>& outcomes) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& outcome : outcomes) {
    nlohmann::ordered_json item;
    item["id"] = std::string(outcome.id);
    item["result"] = to_json(outcome.result);
    list.push_back(std::move(item));
  }
  return list;
}

nlohmann::ordered_json to_json(const std::vector<SkillTargetStatus>& statuses) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& status : statuses) {
    nlohmann::ordered_json item;
    item["id"] = std::string(status.id);
    item["detected"] = status.detected;
    item["installed"] = status.installed;
    // The key is always written, with null when nothing blocks the target.
    item["blocked"] = status.blocked ? nlohmann::ordered_json(std::string(blocked_name(*status.blocked)))
                                     : nlohmann::ordered_json(nullptr);
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace quivet

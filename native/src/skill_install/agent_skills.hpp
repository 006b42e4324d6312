// The nine coding agents the desktop program installs the skill for: where each keeps
// its skills, whether it is present, and the status, install and uninstall passes over
// all of them that the Agent access settings page asks for.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quivet/result.hpp"
#include "quivet_client/skill_files.hpp"

namespace quivet {

using client::SkillOpResult;
using OptionalHome = std::optional<std::filesystem::path>;

struct AgentSkillTarget {
  std::string_view id;
  std::string_view detect_folder;  // relative to the home folder
  std::string_view skills_folder;  // relative to the home folder
};

// Table order is the order of every list below.
inline constexpr std::array<AgentSkillTarget, 9> AGENT_SKILL_TARGETS = {{
    {"claude-code", ".claude", ".claude/skills"},
    {"cursor", ".cursor", ".cursor/skills"},
    {"cline", ".cline", ".cline/skills"},
    {"gemini-cli", ".gemini", ".gemini/skills"},
    {"github-copilot", ".copilot", ".copilot/skills"},
    {"kiro", ".kiro", ".kiro/skills"},
    {"opencode", ".config/opencode", ".config/opencode/skills"},
    {"amp", ".config/amp", ".config/agents/skills"},
    {"codex", ".codex", ".agents/skills"},
}};

// The detect folder is a directory (a link to one counts). False without a home.
bool detect_agent(const AgentSkillTarget& target, const OptionalHome& home);
// <skills folder>/use-quivet/SKILL.md; nothing without a home.
std::optional<std::filesystem::path> skill_file_path(const AgentSkillTarget& target, const OptionalHome& home);

enum class BlockedKind { Symlink, ConflictNotOwned, BaseUnresolved };

struct SkillTargetStatus {
  std::string_view id;
  bool detected = false;
  bool installed = false;
  std::optional<BlockedKind> blocked;
};

struct AgentSkillOutcome {
  std::string_view id;
  SkillOpResult result;
};

SkillTargetStatus skill_target_status(const AgentSkillTarget& target, const OptionalHome& home);
std::vector<AgentSkillOutcome> install_skill_for_agents(const std::vector<AgentSkillTarget>& targets,
                                                        const OptionalHome& home);
std::optional<AgentSkillOutcome> uninstall_skill_for_agent(const AgentSkillTarget& target, const OptionalHome& home);

// The command bodies, given the home folder (nothing when it cannot be obtained).
std::vector<SkillTargetStatus> skill_status(const OptionalHome& home);
Result<std::vector<AgentSkillOutcome>> install_skill(const OptionalHome& home);
std::vector<AgentSkillOutcome> uninstall_skill(const OptionalHome& home);

// Replies: keys in declared order ({"kind"[, "message"]}, {id, result},
// {id, detected, installed, blocked}).
nlohmann::ordered_json to_json(const SkillOpResult& result);
nlohmann::ordered_json to_json(const std::vector<AgentSkillOutcome>& outcomes);
nlohmann::ordered_json to_json(const std::vector<SkillTargetStatus>& statuses);

}  // namespace quivet

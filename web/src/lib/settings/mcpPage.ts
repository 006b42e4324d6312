// The Agent access page's rules that do not depend on the page: how the skill's status per agent
// rolls up into one line, how agents are named, and what a skill install or removal reports.
import type { AgentSkillOutcome, BlockedKind, SkillOpResult, SkillTargetStatus } from '$lib/bridge/types';

export type SkillRollup = 'loading' | 'installed' | 'partial' | 'toInstall' | 'blocked' | 'none';

export interface SkillSummary {
  detected: SkillTargetStatus[];
  installable: SkillTargetStatus[];
  covered: SkillTargetStatus[];
  installedAny: SkillTargetStatus[];
  rollup: SkillRollup;
}

export function summariseSkill(statuses: readonly SkillTargetStatus[] | null): SkillSummary {
  const all = statuses ?? [];
  const detected = all.filter((entry) => entry.detected);
  const installable = detected.filter((entry) => entry.blocked === null);
  const covered = installable.filter((entry) => entry.installed);
  const installedAny = all.filter((entry) => entry.installed);
  let rollup: SkillRollup;
  if (statuses === null) rollup = 'loading';
  else if (installable.length > 0 && covered.length === installable.length) rollup = 'installed';
  else if (covered.length > 0) rollup = 'partial';
  else if (installable.length > 0) rollup = 'toInstall';
  else if (detected.length > 0) rollup = 'blocked';
  else rollup = 'none';
  return { detected, installable, covered, installedAny, rollup };
}

type Translate = (key: string, params?: Record<string, string>) => string;
type HasKey = (key: string) => boolean;

/** gemini-cli is looked up as settings.mcp.agent.geminiCli; an agent without one shows its id. */
export function agentLabel(id: string, t: Translate, has: HasKey): string {
  const key = `settings.mcp.agent.${id.replace(/-([a-z])/g, (_, letter: string) => letter.toUpperCase())}`;
  return has(key) ? t(key) : id;
}

const BLOCKED_KEYS: Record<BlockedKind, string> = {
  symlink: 'settings.mcp.skillBlockedSymlink',
  conflictNotOwned: 'settings.mcp.skillBlockedConflictNotOwned',
  baseUnresolved: 'settings.mcp.skillBlockedBaseUnresolved'
};

/** The detected agents as the hint lists them, a blocked one with its reason. */
export function detectedAgentsText(detected: readonly SkillTargetStatus[], t: Translate, has: HasKey): string {
  return detected
    .map((entry) => {
      const label = agentLabel(entry.id, t, has);
      return entry.blocked === null ? label : `${label} (${t(BLOCKED_KEYS[entry.blocked])})`;
    })
    .join(', ');
}

export interface SkillToast {
  type: 'success' | 'error';
  message: string;
}

const OK_KINDS: ReadonlySet<SkillOpResult['kind']> = new Set(['installed', 'updated', 'removed']);
const SKIPPED_KINDS: ReadonlySet<SkillOpResult['kind']> = new Set(['skippedSymlink', 'conflictNotOwned']);

/** The one toast that reports a skill install or removal, from the outcome for each agent. */
export function skillToast(
  kind: 'install' | 'uninstall',
  outcomes: readonly AgentSkillOutcome[],
  t: Translate,
  has: HasKey
): SkillToast {
  const ok: string[] = [];
  const skipped: string[] = [];
  const failed: string[] = [];
  for (const outcome of outcomes) {
    const label = agentLabel(outcome.id, t, has);
    if (OK_KINDS.has(outcome.result.kind)) ok.push(label);
    else if (SKIPPED_KINDS.has(outcome.result.kind)) skipped.push(label);
    else failed.push(label);
  }
  const list = (names: string[]) => (names.length === 0 ? '\u2014' : names.join(', '));
  if (ok.length > 0 && skipped.length === 0 && failed.length === 0) {
    const key = kind === 'install' ? 'settings.mcp.skillInstalledFor' : 'settings.mcp.skillUninstalledFrom';
    return { type: 'success', message: t(key, { agents: ok.join(', ') }) };
  }
  if (ok.length === 0 && failed.length === 0) return { type: 'success', message: t('settings.mcp.skillNothingToDo') };
  if (ok.length === 0 && skipped.length === 0)
    return { type: 'error', message: t(kind === 'install' ? 'settings.mcp.skillOpFailed' : 'settings.mcp.skillRemoveFailed') };
  // A removal that went part of the way names what was removed, never what was installed.
  const partial = kind === 'install' ? 'settings.mcp.skillPartial' : 'settings.mcp.skillRemovedPartial';
  return { type: 'error', message: t(partial, { ok: list(ok), skipped: list(skipped), failed: list(failed) }) };
}

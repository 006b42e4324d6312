import { describe, expect, it } from 'vitest';
import type { AgentSkillOutcome, SkillOpResult, SkillTargetStatus } from '$lib/bridge/types';
import { en } from '$lib/i18n/messages/en';
import { interpolate } from '$lib/i18n';
import { agentLabel, detectedAgentsText, skillToast, summariseSkill, type SkillRollup } from './mcpPage';

const catalogue = en as unknown as Record<string, string>;
const t = (key: string, params?: Record<string, string>) => interpolate(catalogue[key], params);
const has = (key: string) => key in catalogue;

const agent = (id: string, detected: boolean, installed: boolean, blocked: SkillTargetStatus['blocked'] = null) => ({
  id,
  detected,
  installed,
  blocked
});

describe('skill roll-up', () => {
  it.each<[string, SkillTargetStatus[] | null, SkillRollup]>([
    ['no answer yet', null, 'loading'],
    ['every installable agent covered', [agent('claude-code', true, true), agent('cursor', false, false)], 'installed'],
    ['two installable, one covered', [agent('claude-code', true, true), agent('cursor', true, false), agent('codex', true, false)], 'partial'],
    ['installable, none covered', [agent('claude-code', true, false)], 'toInstall'],
    ['only blocked agents detected', [agent('claude-code', true, false, 'symlink'), agent('cursor', true, false, 'conflictNotOwned')], 'blocked'],
    ['nothing detected', [agent('claude-code', false, false)], 'none'],
    ['an empty list', [], 'none'],
    // Installed for an agent no longer detected: nothing to install, nothing covered.
    ['installed where no agent is detected', [agent('cursor', false, true)], 'none'],
    ['a blocked agent whose skill is installed', [agent('cline', true, true, 'symlink'), agent('amp', true, false)], 'toInstall']
  ])('%s', (_, statuses, rollup) => {
    expect(summariseSkill(statuses).rollup).toBe(rollup);
  });

  it('lists every installed entry for removal, detected or not', () => {
    const summary = summariseSkill([agent('cursor', false, true), agent('claude-code', true, true), agent('amp', true, false)]);
    expect(summary.installedAny.map((entry) => entry.id)).toEqual(['cursor', 'claude-code']);
  });
});

describe('agent labels', () => {
  it.each([
    ['claude-code', 'Claude Code'],
    ['gemini-cli', 'Gemini CLI'],
    ['github-copilot', 'GitHub Copilot'],
    ['opencode', 'OpenCode'],
    ['some-new-agent', 'some-new-agent']
  ])('%s is shown as %s', (id, label) => {
    expect(agentLabel(id, t, has)).toBe(label);
  });

  it('names a blocked agent with its reason', () => {
    const detected = [agent('claude-code', true, false), agent('cursor', true, false, 'conflictNotOwned'), agent('kiro', true, false, 'baseUnresolved')];
    expect(detectedAgentsText(detected, t, has)).toBe('Claude Code, Cursor (file not managed by Quivet), Kiro (folder not found)');
  });
});

describe('skill toast', () => {
  const out = (id: string, result: SkillOpResult): AgentSkillOutcome => ({ id, result });
  const installed = { kind: 'installed' } as const;
  const failed = { kind: 'error', message: 'denied' } as const;

  it.each<[string, 'install' | 'uninstall', AgentSkillOutcome[], 'success' | 'error', string]>([
    ['all installed', 'install', [out('claude-code', installed), out('cursor', { kind: 'updated' })], 'success', 'Skill installed for Claude Code, Cursor'],
    ['all removed', 'uninstall', [out('codex', { kind: 'removed' })], 'success', 'Skill removed from Codex'],
    ['nothing at all', 'install', [], 'success', 'Nothing to do (already managed elsewhere or not owned)'],
    ['only skipped', 'install', [out('cline', { kind: 'skippedSymlink' })], 'success', 'Nothing to do (already managed elsewhere or not owned)'],
    ['only failures', 'install', [out('amp', failed)], 'error', 'Could not update the agent skill'],
    ['a removal with only failures', 'uninstall', [out('amp', failed)], 'error', 'Could not remove the agent skill'],
    // A partial removal names what was removed, never "Installed".
    ['a partial removal', 'uninstall', [out('codex', { kind: 'removed' }), out('amp', failed)], 'error', 'Removed: Codex. Skipped: \u2014. Failed: Amp'],
    ['installed and not owned', 'install', [out('claude-code', installed), out('cursor', { kind: 'conflictNotOwned' })], 'error', 'Installed: Claude Code. Skipped: Cursor. Failed: \u2014'],
    ['skipped and failed', 'install', [out('cline', { kind: 'skippedSymlink' }), out('amp', failed)], 'error', 'Installed: \u2014. Skipped: Cline. Failed: Amp'],
    ['an unknown agent', 'install', [out('new-agent', installed), out('kiro', failed)], 'error', 'Installed: new-agent. Skipped: \u2014. Failed: Kiro']
  ])('%s', (_, kind, outcomes, type, message) => {
    expect(skillToast(kind, outcomes, t, has)).toEqual({ type, message });
  });
});

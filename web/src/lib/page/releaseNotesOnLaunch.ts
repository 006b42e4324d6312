// The release notes are checked at every launch, but nearly every launch runs the version whose
// notes were already seen (or is the first launch, which only records the version). Those two
// cases are told apart from the version text alone, so the notes, the version library and the
// dialog's store are loaded only when the version changed.

export type ReleaseNotesStep = 'record-version' | 'nothing' | 'check';

/** What the launch does about the release notes, from the running and the last seen version. */
export function releaseNotesStep(current: string, lastSeen: string | null): ReleaseNotesStep {
  if (lastSeen === null) return 'record-version';
  return lastSeen === current ? 'nothing' : 'check';
}

export interface ReleaseNotesLaunchDeps {
  appVersion(): Promise<string>;
  lastSeen(): string | null;
  markSeen(version: string): void;
  /** Loads the release notes and runs their full check; resolves to whether the dialog opens. */
  fullCheck(): Promise<boolean>;
  showDialog(): Promise<unknown>;
}

/** Runs the launch's release-notes check, loading the notes only when the version changed. */
export async function checkReleaseNotesOnLaunch(deps: ReleaseNotesLaunchDeps): Promise<void> {
  const current = await deps.appVersion();
  const step = releaseNotesStep(current, deps.lastSeen());
  if (step === 'record-version') deps.markSeen(current);
  else if (step === 'check' && (await deps.fullCheck())) await deps.showDialog();
}

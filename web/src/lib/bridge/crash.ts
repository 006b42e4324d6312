// The crash-report bridge plugin's commands; they answer only while native reporting runs.
import { invoke } from './shell';

export function sendCrashEnvelope(envelope: string): Promise<null> {
  return invoke<null>('plugin:sentry|envelope', { envelope });
}

export function addCrashBreadcrumb(breadcrumb: Record<string, unknown>): Promise<null> {
  return invoke<null>('plugin:sentry|breadcrumb', { breadcrumb });
}

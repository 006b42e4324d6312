// The interface's crash reporting: started only in a production build, with the user's
// consent and a configured endpoint; every report is scrubbed as a whole and handed to
// the native reporter over the shell's crash-report bridge, never sent from the page.
import { shellApp, shellPath } from '$lib/bridge/shell';
import { sendCrashEnvelope } from '$lib/bridge/crash';
import { setCrashReporter } from '$lib/utils/crashReport';

/** A setting of the build; empty means no report ever leaves the machine. */
export const REPORT_ENDPOINT: string = import.meta.env.VITE_QUIVET_CRASH_REPORT_ENDPOINT ?? '';

type SentryModule = typeof import('@sentry/browser');
let sentry: SentryModule | null = null;

export function shouldInit(enabled: boolean, isProduction: boolean): boolean {
  return enabled && isProduction;
}

export function stripHome(text: string, home: string): string {
  if (!home) return text;
  return text.split(home).join('~');
}

const BEARER = /\bbearer\s+[A-Za-z0-9._~+/=-]+/gi;

/** Scrubs the whole serialised event: exception values, frames, breadcrumbs, messages, extra. */
export function makeBeforeSend(getHome: () => string) {
  return <E>(event: E): E => {
    let text = JSON.stringify(event);
    const home = getHome();
    if (home.length >= 4) {
      text = stripHome(text, home);
      const escaped = JSON.stringify(home).slice(1, -1);
      if (escaped !== home) text = stripHome(text, escaped);
    }
    text = text.replace(BEARER, 'Bearer [redacted]');
    const parsed = JSON.parse(text) as E & { server_name?: string };
    delete parsed.server_name;
    return parsed;
  };
}

/**
 * The service must never record where a report came from: every `ip_address` the SDK adds (to
 * sessions as "{{auto}}", to a user) is dropped and its `infer_ip` setting becomes "never". Works
 * on each JSON line of an envelope; item lengths are left out, so each payload reads as one line.
 */
export function scrubEnvelope(envelope: string): string {
  const forget = (value: unknown): unknown => {
    if (Array.isArray(value)) return value.map(forget);
    if (value === null || typeof value !== 'object') return value;
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) {
      if (key === 'ip_address') continue;
      out[key] = key === 'infer_ip' ? 'never' : forget(item);
    }
    return out;
  };
  return envelope
    .split('\n')
    .map((line) => {
      let parsed: unknown;
      try {
        parsed = JSON.parse(line);
      } catch {
        return line;
      }
      const scrubbed = forget(parsed) as Record<string, unknown>;
      if (scrubbed && typeof scrubbed === 'object' && 'type' in scrubbed) delete scrubbed.length;
      return JSON.stringify(scrubbed);
    })
    .join('\n');
}

export async function initSentry(enabled: boolean, endpoint: string = REPORT_ENDPOINT): Promise<boolean> {
  if (!shouldInit(enabled, import.meta.env.PROD) || !endpoint || sentry) return false;
  const [version, home] = await Promise.all([
    shellApp.version(),
    shellPath.homeDir().catch((error: unknown) => {
      console.warn('[sentry] homeDir indisponible — strip des chemins désactivé', error);
      return '';
    })
  ]);
  const module = await import('@sentry/browser');
  module.init({
    dsn: endpoint,
    release: `quivet@${version}`,
    environment: 'production',
    // Personal data stays off. This SDK collects the user's address unless told not to
    // ("{{auto}}" on sessions, infer_ip "auto" on errors), so that is turned off here and, in
    // case a later version adds it elsewhere, stripped from every envelope below. (Its older
    // switch for personal data is gone from this version's options.)
    dataCollection: { userInfo: false, cookies: false, httpHeaders: false, urlQueryParams: false },
    beforeSend: makeBeforeSend(() => home),
    transport: (options) =>
      module.createTransport(options, async (request) => {
        const body = typeof request.body === 'string' ? request.body : new TextDecoder().decode(request.body);
        await sendCrashEnvelope(scrubEnvelope(body));
        return { statusCode: 200 };
      })
  });
  sentry = module;
  // The rest of the interface reports through this seam; until now its captures went nowhere.
  setCrashReporter({
    captureException: (error) => module.captureException(error),
    captureMessage: (message, level) => module.captureMessage(message, level)
  });
  return true;
}

/** Does nothing until reporting has started. */
export function captureException(error: unknown): void {
  sentry?.captureException(error);
}

export function captureWarning(message: string): void {
  sentry?.captureMessage(message, 'warning');
}

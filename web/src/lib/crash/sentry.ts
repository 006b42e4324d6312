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
    // Personal data stays off: this SDK version sends none unless asked to.
    beforeSend: makeBeforeSend(() => home),
    transport: (options) =>
      module.createTransport(options, async (request) => {
        const body = typeof request.body === 'string' ? request.body : new TextDecoder().decode(request.body);
        await sendCrashEnvelope(body);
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

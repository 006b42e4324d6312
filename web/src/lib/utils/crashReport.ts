// Seam between the interface and its crash reporting. Until crash reporting is started (and it
// starts only when the user allows it) captures go nowhere.

export interface CrashReporter {
  captureMessage(message: string, level: 'warning' | 'error'): void;
  captureException(error: unknown): void;
}

let reporter: CrashReporter | null = null;

export function setCrashReporter(next: CrashReporter | null): void {
  reporter = next;
}

export function captureMessage(message: string, level: 'warning' | 'error' = 'warning'): void {
  reporter?.captureMessage(message, level);
}

export function captureException(error: unknown): void {
  reporter?.captureException(error);
}

// The update flow's state for the banner: check, download with progress, restart, and a
// retry of whichever step failed.
import {
  checkForUpdate,
  downloadAndStage,
  restart,
  type DownloadReport,
  type UpdateHandle
} from '$lib/bridge/updater';

export type UpdateStatus =
  | 'idle'
  | 'checking'
  | 'current'
  | 'available'
  | 'downloading'
  | 'ready'
  | 'restarting'
  | 'error';
export type FailedPhase = 'check' | 'download' | 'restart' | null;

export interface AvailableUpdate {
  version: string;
  notes: string;
  date?: string;
}

export interface UpdaterSeam {
  checkForUpdate(beta: boolean): Promise<UpdateHandle | null>;
  downloadAndStage(update: UpdateHandle, onProgress: (report: DownloadReport) => void): Promise<void>;
  restart(): Promise<unknown>;
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** How the native updater begins every refusal of a package by its signature. */
export const SIGNATURE_REFUSED = "the update's signature does not match";
export const isSignatureRefusal = (text: string | null): boolean => text?.startsWith(SIGNATURE_REFUSED) ?? false;

export class UpdaterStore {
  #status = $state<UpdateStatus>('idle');
  #available = $state<AvailableUpdate | null>(null);
  #error = $state<string | null>(null);
  #downloaded = $state(0);
  #contentLength = $state(0);
  #failedPhase = $state<FailedPhase>(null);
  #handle: UpdateHandle | null = null;
  lastBeta = false;

  constructor(private readonly seam: UpdaterSeam) {}

  get status() {
    return this.#status;
  }
  get available() {
    return this.#available;
  }
  get error() {
    return this.#error;
  }
  get failedPhase() {
    return this.#failedPhase;
  }
  get progress() {
    const contentLength = this.#contentLength;
    return {
      downloaded: this.#downloaded,
      contentLength,
      percent: contentLength > 0 ? (this.#downloaded / contentLength) * 100 : null
    };
  }

  checkNow = async (beta: boolean): Promise<void> => {
    this.lastBeta = beta;
    this.#status = 'checking';
    this.#error = null;
    this.#failedPhase = null;
    try {
      const update = await this.seam.checkForUpdate(beta);
      if (update?.refused) {
        // The same package as the one refused: say so again rather than offer it.
        this.#handle = null;
        this.#available = { version: update.version, notes: update.body ?? '', date: update.date ?? undefined };
        this.#error = SIGNATURE_REFUSED;
        this.#status = 'error';
        this.#failedPhase = 'download';
      } else if (update) {
        this.#handle = update;
        this.#available = { version: update.version, notes: update.body ?? '', date: update.date ?? undefined };
        this.#status = 'available';
      } else {
        this.#handle = null;
        this.#available = null;
        this.#status = 'current';
      }
    } catch (error) {
      this.#error = message(error);
      this.#status = 'error';
      this.#failedPhase = 'check';
    }
  };

  download = async (): Promise<void> => {
    const handle = this.#handle;
    if (!handle) return;
    this.#status = 'downloading';
    this.#error = null;
    this.#failedPhase = null;
    this.#downloaded = 0;
    this.#contentLength = 0;
    try {
      await this.seam.downloadAndStage(handle, (report) => {
        this.#downloaded = report.downloaded;
        this.#contentLength = report.contentLength;
      });
      this.#status = 'ready';
    } catch (error) {
      this.#error = message(error);
      this.#status = 'error';
      this.#failedPhase = 'download';
    }
  };

  restartNow = async (): Promise<void> => {
    this.#status = 'restarting';
    this.#error = null;
    this.#failedPhase = null;
    try {
      await this.seam.restart();
    } catch (error) {
      this.#error = message(error);
      this.#status = 'error';
      this.#failedPhase = 'restart';
    }
  };

  /** The last download was refused by its signature: fetching the same package again cannot help. */
  get signatureRefused() {
    return this.#status === 'error' && isSignatureRefusal(this.#error);
  }

  retry = (): Promise<void> => {
    switch (this.#failedPhase) {
      case 'download':
        // A refused package is not fetched again: ask the server afresh instead.
        return this.signatureRefused ? this.checkNow(this.lastBeta) : this.download();
      case 'restart':
        return this.restartNow();
      default:
        return this.checkNow(this.lastBeta);
    }
  };
}

export function createUpdaterStore(seam: UpdaterSeam = { checkForUpdate, downloadAndStage, restart }): UpdaterStore {
  return new UpdaterStore(seam);
}

const pluginSeam: UpdaterSeam = { checkForUpdate, downloadAndStage, restart };
let activeSeam: UpdaterSeam = pluginSeam;

/** The banner's store: it reaches the updater plugins through the seam in force. */
export const updater = createUpdaterStore({
  checkForUpdate: (beta) => activeSeam.checkForUpdate(beta),
  downloadAndStage: (update, onProgress) => activeSeam.downloadAndStage(update, onProgress),
  restart: () => activeSeam.restart()
});

/**
 * For end-to-end tests only, and only while WebDriver drives the page: the update endpoint is
 * fixed when the program is built, so a test hands the banner's store a stand-in for the
 * updater plugins and starts a check itself.
 */
export function exposeUpdaterToAutomation(): void {
  if (typeof window === 'undefined' || typeof navigator === 'undefined' || navigator.webdriver !== true) return;
  const hooks = ((window as unknown as { __QUIVET_TEST__?: Record<string, unknown> }).__QUIVET_TEST__ ??= {});
  hooks.updater = {
    useSeam: (seam: UpdaterSeam | null) => {
      activeSeam = seam ?? pluginSeam;
    },
    checkNow: (beta: boolean) => updater.checkNow(beta)
  };
}

// The plugin seam of the update flow: the only code that calls the updater and process
// plugins of the window shell.
import { invoke, listen } from './shell';

export interface UpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string;
  /** This package's signature did not match earlier in this run: it will not be fetched again. */
  refused?: boolean;
}

export interface DownloadReport {
  downloaded: number;
  contentLength: number;
}

export const UPDATER_PROGRESS_EVENT = 'updater://download-progress' as const;

/** The updater's check; the beta channel is asked for with one request header. */
export function checkForUpdate(beta: boolean): Promise<UpdateHandle | null> {
  const args = beta ? { headers: { 'X-Quivet-Channel': 'beta' } } : {};
  return invoke<UpdateHandle | null>('plugin:updater|check', args);
}

/** Downloads with progress reports, then installs the verified package. */
export async function downloadAndStage(update: UpdateHandle, onProgress: (report: DownloadReport) => void): Promise<void> {
  let downloaded = 0;
  let contentLength = 0;
  const unlisten = await listen(UPDATER_PROGRESS_EVENT, (message) => {
    if (!message || message.rid !== update.rid) return;
    if (message.event === 'Started') contentLength = message.data.contentLength ?? 0;
    else if (message.event === 'Progress') downloaded += message.data.chunkLength ?? 0;
    onProgress({ downloaded, contentLength });
  });
  try {
    await invoke<null>('plugin:updater|download', { rid: update.rid });
    await invoke<null>('plugin:updater|install', { rid: update.rid });
  } finally {
    unlisten();
  }
}

export function restart(): Promise<null> {
  return invoke<null>('plugin:process|restart');
}

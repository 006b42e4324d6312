// The one place that talks to the native window shell. The shell injects `window.__QUIVET__`
// before the page runs; every shell command the interface sends, with its argument shape, is
// written here so it can be matched against the native side in one read.
import type { NativeEventName, NativeEvents } from './events';

export type Unlisten = () => void;

export interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __QUIVET__?: NativeBridge;
  }
}

let override: NativeBridge | null = null;

/** Tests replace the native bridge with a fake; `null` goes back to the injected one. */
export function setBridge(fake: NativeBridge | null): void {
  override = fake;
}

const missing: NativeBridge = {
  invoke: (cmd) => Promise.reject(`native bridge unavailable: ${cmd}`),
  listen: (event) => Promise.reject(`native bridge unavailable: ${event}`)
};

function bridge(): NativeBridge {
  if (override) return override;
  if (typeof window !== 'undefined' && window.__QUIVET__) return window.__QUIVET__;
  return missing;
}

/** Sends one named command with one argument object; rejects with the shell's error value. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(cmd, args) as Promise<T>;
}

/** The shell hands each listener the event as {event, id, payload}; callers want the payload. */
function payloadOf(message: unknown): unknown {
  if (message !== null && typeof message === 'object' && 'event' in message && 'payload' in message) {
    return (message as { payload: unknown }).payload;
  }
  return message;
}

/** Subscribes to a native event; the returned function ends the subscription. */
export function listen<E extends NativeEventName>(event: E, handler: (payload: NativeEvents[E]) => void): Promise<Unlisten> {
  return bridge().listen(event, (message) => handler(payloadOf(message) as NativeEvents[E]));
}

// Window "main" is the only window; window commands name it by its label.
const MAIN = { label: 'main' };

export const shellWindow = {
  minimize: () => invoke<null>('plugin:window|minimize', MAIN),
  toggleMaximize: () => invoke<null>('plugin:window|toggle_maximize', MAIN),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized', MAIN),
  /** A close request: raises the close-requested event, the page's flush then destroys. */
  close: () => invoke<null>('plugin:window|close', MAIN),
  /** Destroys the window without a further close request. */
  destroy: () => invoke<null>('plugin:window|destroy', MAIN),
  startDragging: () => invoke<null>('plugin:window|start_dragging', MAIN),
  /** Light or dark window appearance; null follows the system. */
  setTheme: (value: 'light' | 'dark' | null) =>
    invoke<null>('plugin:window|set_theme', { ...MAIN, theme: value }),
  onCloseRequested: (handler: () => void) => listen('window:close-requested', handler),
  onResized: (handler: () => void) => listen('window:resized', handler)
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export const shellDialog = {
  /** Answers the chosen path, a list of paths when `multiple`, or null when cancelled. */
  open: (options: OpenDialogOptions) =>
    invoke<string | string[] | null>('plugin:dialog|open', { options }),
  /** Answers the chosen path or null when cancelled. */
  save: (options: SaveDialogOptions) => invoke<string | null>('plugin:dialog|save', { options })
};

export const shellApp = {
  version: () => invoke<string>('plugin:app|version')
};

export const shellPath = {
  homeDir: () => invoke<string>('plugin:path|resolve_directory', { directory: 'home' })
};

export const shellProcess = {
  restart: () => invoke<null>('plugin:process|restart')
};

// A stand-in for the native bridge in unit tests: records every call, answers from handlers,
// and lets a test fire native events.
import type { NativeEventName, NativeEvents } from '$lib/bridge/events';
import { setBridge, type NativeBridge } from '$lib/bridge/shell';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeBridge implements NativeBridge {
  calls: Call[] = [];
  private handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  /** Answers `cmd` with the handler's value; a thrown value becomes the rejection. */
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    if (!handler) return Promise.resolve(null);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => set.delete(handler));
  }

  /**
   * Delivers an event the way the shell does: {event, id, payload}. A payload may lack fields,
   * so that a test can show how the page copes with one.
   */
  emit<E extends NativeEventName>(event: E, payload: Partial<NativeEvents[E]> | null = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, id: 0, payload });
  }

  listenerCount(event: NativeEventName): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

/**
 * Installs a fresh fake bridge for the current test. It is also put where the shell injects the
 * real one, so modules loaded again after `vi.resetModules()` reach it too.
 */
export function installFakeBridge(): FakeBridge {
  const fake = new FakeBridge();
  setBridge(fake);
  window.__QUIVET__ = fake;
  return fake;
}

export function removeFakeBridge(): void {
  setBridge(null);
  delete window.__QUIVET__;
}

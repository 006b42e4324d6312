import { afterEach, beforeEach, vi } from 'vitest';

/**
 * Gives each test the page's highlight registry, which happy-dom lacks, so that what find paints
 * can be read back; timers are real again after each test.
 */
export function fakeHighlightRegistry(): Map<string, Set<AbstractRange>> {
  class FakeHighlight extends Set<AbstractRange> {}
  const registry = new Map<string, FakeHighlight>();
  beforeEach(() => {
    registry.clear();
    vi.stubGlobal('Highlight', FakeHighlight);
    vi.stubGlobal('CSS', { ...globalThis.CSS, highlights: registry, escape: (text: string) => text });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });
  return registry;
}

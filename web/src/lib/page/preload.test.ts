import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The test set-up stubs this module out for every other test.
vi.unmock('$lib/page/preload');

const loaded = vi.hoisted(() => ({ editor: 0, library: 0, warmUps: 0, steps: [] as string[] }));
vi.mock('$lib/components/editor/Editor.svelte', () => {
  loaded.editor += 1;
  return { default: {} };
});
vi.mock('$lib/editor/library', () => {
  loaded.library += 1;
  return {};
});
// A warm-up of three steps that pauses between them the way it is told to, and stops when told.
vi.mock('$lib/editor/richView', () => ({
  warmUpRichView: async (_scheme: string, stop: () => boolean, pause: () => Promise<void>) => {
    loaded.warmUps += 1;
    for (const step of ['read', 'mount', 'destroy']) {
      if (stop()) return;
      loaded.steps.push(step);
      await pause();
    }
  }
}));

// Frames come every `gapMs` of fake time.
function framesEvery(gapMs: number) {
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) =>
    setTimeout(() => callback(performance.now()), gapMs)
  );
}

describe('warming the editor up after the first screen', () => {
  beforeEach(() => {
    // A fresh module each time; the mocked modules' factories run once per file (the first test).
    vi.resetModules();
    vi.useFakeTimers();
    loaded.warmUps = 0;
    loaded.steps = [];
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('loads the code at once and runs it once the code is in, without waiting for a quiet page', async () => {
    // Frames far apart: a busy page, where waiting for it to be quiet left the code unrun.
    framesEvery(120);
    const { warmUpEditorWhenIdle } = await import('./preload');
    warmUpEditorWhenIdle(() => 'dark');
    await vi.dynamicImportSettled();
    expect([loaded.editor, loaded.library, loaded.warmUps]).toEqual([1, 1, 0]);
    await vi.advanceTimersByTimeAsync(130);
    await vi.dynamicImportSettled();
    expect(loaded.warmUps).toBe(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(loaded.steps).toEqual(['read', 'mount', 'destroy']);
  });

  it('leaves the run to a note that starts opening first', async () => {
    framesEvery(16);
    const { preloadEditor, warmUpEditorWhenIdle } = await import('./preload');
    warmUpEditorWhenIdle(() => 'dark');
    preloadEditor();
    await vi.advanceTimersByTimeAsync(2000);
    await vi.dynamicImportSettled();
    expect(loaded.warmUps).toBe(0);
  });

  it('stops between its steps when a note starts opening meanwhile', async () => {
    framesEvery(16);
    const { preloadEditor, warmUpEditorWhenIdle } = await import('./preload');
    warmUpEditorWhenIdle(() => 'light');
    await vi.advanceTimersByTimeAsync(20);
    await vi.dynamicImportSettled();
    expect(loaded.steps).toEqual(['read']);
    preloadEditor();
    await vi.advanceTimersByTimeAsync(2000);
    expect(loaded.steps).toEqual(['read']);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The test set-up stubs this module out for every other test.
vi.unmock('$lib/editor/preload');

const loaded = vi.hoisted(() => ({ editor: 0, library: 0, warmUps: 0 }));
vi.mock('./Editor.svelte', () => {
  loaded.editor += 1;
  return { default: {} };
});
vi.mock('./library', () => {
  loaded.library += 1;
  return {};
});
vi.mock('./richView', () => ({
  warmUpRichView: async () => {
    loaded.warmUps += 1;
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
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('starts loading the code at once and runs it once the page is quiet', async () => {
    framesEvery(16);
    const { warmUpEditorWhenIdle } = await import('./preload');
    warmUpEditorWhenIdle(() => 'dark');
    await vi.dynamicImportSettled();
    expect([loaded.editor, loaded.library, loaded.warmUps]).toEqual([1, 1, 0]);
    await vi.advanceTimersByTimeAsync(100);
    await vi.dynamicImportSettled();
    expect(loaded.warmUps).toBe(1);
  });

  it('runs it on a busy page too, once the longest wait is over', async () => {
    framesEvery(120);
    const { warmUpEditorWhenIdle, WARM_UP_LONGEST_WAIT_MS } = await import('./preload');
    warmUpEditorWhenIdle(() => 'light');
    await vi.advanceTimersByTimeAsync(WARM_UP_LONGEST_WAIT_MS - 10);
    await vi.dynamicImportSettled();
    expect(loaded.warmUps).toBe(0);
    await vi.advanceTimersByTimeAsync(20);
    await vi.dynamicImportSettled();
    expect(loaded.warmUps).toBe(1);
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
});

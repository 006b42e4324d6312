import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The test set-up stubs this module out for every other test.
vi.unmock('$lib/page/preload');

const loaded = vi.hoisted(() => ({
  editor: 0,
  library: 0,
  warmUps: 0,
  formats: 0,
  steps: [] as string[],
  // Whether the warm-up has returned, stopped or done.
  ended: false,
  // Runs inside each step, as the page's own work would between two tasks.
  during: (_step: string) => {}
}));
vi.mock('$lib/components/editor/editorWarmUp', () => {
  loaded.editor += 1;
  return { showInEditor: () => () => ({ end: () => {} }) };
});
vi.mock('$lib/editor/library', () => {
  loaded.library += 1;
  return {};
});
vi.mock('$lib/i18n', async (original) => ({
  ...(await original<typeof import('$lib/i18n')>()),
  prepareFormats: () => {
    loaded.formats += 1;
  }
}));
// A warm-up of three steps that pauses between them the way it is told to, and stops when told.
vi.mock('$lib/editor/richView', () => ({
  warmUpRichView: async (_show: unknown, stop: () => boolean, pause: () => Promise<void>) => {
    loaded.warmUps += 1;
    for (const step of ['read', 'mount', 'destroy']) {
      if (stop()) break;
      loaded.steps.push(step);
      loaded.during(step);
      await pause();
    }
    loaded.ended = true;
  }
}));

// The hop between two steps goes through a message port, which runs in real time: on a loaded
// machine it came after the fake clock had already moved on. On the fake clock it comes in order.
class ClockChannel {
  port1: { onmessage: ((event: MessageEvent) => void) | null } = { onmessage: null };
  port2 = { postMessage: (data: unknown) => setTimeout(() => this.port1.onmessage?.(new MessageEvent('message', { data })), 0) };
}

/** Moves the fake clock by `ms` a few milliseconds at a time, the modules imported meanwhile loaded at each. */
async function advance(ms: number) {
  for (let moved = 0; moved < ms; moved += 5) {
    await vi.dynamicImportSettled();
    await vi.advanceTimersByTimeAsync(Math.min(5, ms - moved));
  }
  await vi.dynamicImportSettled();
}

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
    vi.stubGlobal('MessageChannel', ClockChannel);
    loaded.warmUps = 0;
    loaded.formats = 0;
    loaded.steps = [];
    loaded.ended = false;
    loaded.during = () => {};
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('loads the code at once and runs its steps one task after another, without waiting for frames', async () => {
    // Frames far apart: a busy page, where waiting for frames left the warm-up unfinished.
    framesEvery(120);
    const { warmUpEditorWhenIdle } = await import('./preload');
    warmUpEditorWhenIdle(() => 'dark');
    // Well within the first frame.
    await advance(50);
    expect([loaded.editor, loaded.library]).toEqual([1, 1]);
    // The note's counts are formatted with what the warm-up set up, once.
    expect(loaded.formats).toBe(1);
    expect([loaded.warmUps, loaded.steps]).toEqual([1, ['read', 'mount', 'destroy']]);
  });

  it('leaves the run to a note that starts opening first', async () => {
    framesEvery(16);
    const { preloadEditor, warmUpEditorWhenIdle } = await import('./preload');
    warmUpEditorWhenIdle(() => 'dark');
    preloadEditor();
    await advance(2000);
    expect(loaded.warmUps).toBe(0);
  });

  it('stops between its steps when a note starts opening meanwhile', async () => {
    framesEvery(16);
    const { preloadEditor, warmUpEditorWhenIdle } = await import('./preload');
    loaded.during = (step) => step === 'read' && preloadEditor();
    warmUpEditorWhenIdle(() => 'light');
    await advance(4000);
    expect(loaded.steps).toEqual(['read']);
  });

  it('holds its next step while a click is under way, until a frame has gone by without input', async () => {
    framesEvery(50);
    const { warmUpEditorWhenIdle } = await import('./preload');
    const input = (type: string) => window.dispatchEvent(new Event(type));
    // The button goes down while the first step runs.
    loaded.during = (step) => step === 'read' && input('pointerdown');
    warmUpEditorWhenIdle(() => 'dark');
    await advance(305);
    expect(loaded.steps).toEqual(['read']);
    // Released and clicked: the click's own work and frames go first, then half a second
    // without input (a next click often follows).
    input('pointerup');
    input('click');
    await advance(450);
    expect(loaded.steps).toEqual(['read']);
    await advance(200);
    expect(loaded.steps).toEqual(['read', 'mount', 'destroy']);
  });

  it('stops waiting for a click to settle once a note starts opening, and ends at once: the note takes over what it built', async () => {
    framesEvery(50);
    const { preloadEditor, warmUpEditorWhenIdle } = await import('./preload');
    const input = (type: string) => window.dispatchEvent(new Event(type));
    loaded.during = (step) => {
      if (step !== 'read') return;
      for (const type of ['pointerdown', 'pointerup', 'click']) input(type);
    };
    warmUpEditorWhenIdle(() => 'dark');
    await advance(100);
    expect([loaded.steps, loaded.ended]).toEqual([['read'], false]);
    // The click opens a note: not half a second later.
    preloadEditor();
    await advance(5);
    expect([loaded.steps, loaded.ended]).toEqual([['read'], true]);
  });

  it('lets a key typed meanwhile go first by one frame only: typing tells that a note is about to open', async () => {
    framesEvery(50);
    const { warmUpEditorWhenIdle } = await import('./preload');
    loaded.during = (step) => step === 'read' && window.dispatchEvent(new Event('keydown'));
    warmUpEditorWhenIdle(() => 'dark');
    await advance(50);
    expect(loaded.steps).toEqual(['read']);
    await advance(100);
    expect(loaded.steps).toEqual(['read', 'mount', 'destroy']);
  });

  it.each([
    ['the next click, then half a second without input', 2000, true],
    ['three seconds without input', 3000, false]
  ])('asked right after a click (a vault opened), waits for %s before running the code', async (_case, waited, clickAgain) => {
    framesEvery(16);
    const { warmUpEditorWhenIdle } = await import('./preload');
    const click = () => window.dispatchEvent(new Event('click'));
    click();
    warmUpEditorWhenIdle(() => 'dark');
    await advance(waited - 100);
    expect(loaded.warmUps).toBe(0);
    if (clickAgain) click();
    await advance(clickAgain ? 450 : 50);
    expect(loaded.warmUps).toBe(0);
    await advance(500);
    expect(loaded.steps).toEqual(['read', 'mount', 'destroy']);
  });
});

describe('a note within reach, which the editor is fetched and warmed up for', () => {
  const note = (vaultId: string) => ({ vaultId, relativePath: 'a.md' });
  it.each([
    ['a vault open', ['v'], 'v', [], true],
    ['the launch screen with a recent note of a registered vault', ['v'], null, [note('v')], true],
    ['the launch screen with recent notes of removed vaults only', ['v'], null, [note('gone')], false],
    ['the launch screen with no recent note', ['v'], null, [], false],
    ['no vault registered', [], null, [note('v')], false],
    ['a last vault that was removed, and no recent note', ['v'], 'gone', [], false]
  ])('%s', async (_case, vaultIds, active, recent, expected) => {
    const { noteWithinReach } = await import('./preload');
    expect(noteWithinReach(vaultIds, active, recent)).toBe(expected);
  });
});

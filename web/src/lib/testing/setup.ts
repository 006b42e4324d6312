import { configure } from '@testing-library/svelte/pure';
import { afterAll, vi } from 'vitest';
import { testSlowdown } from './slowdown';

// Waits for the page's state give up later on a loaded machine; see slowdown.ts.
const slowdown = testSlowdown();
configure({ asyncUtilTimeout: Math.round(1000 * slowdown) });
const waitFor = vi.waitFor;
vi.waitFor = ((callback: Parameters<typeof waitFor>[0], options?: Parameters<typeof waitFor>[1]) => {
  const asked = typeof options === 'number' ? { timeout: options } : (options ?? {});
  return waitFor(callback, { ...asked, timeout: Math.round((asked.timeout ?? 1000) * slowdown) });
}) as typeof waitFor;

// Both languages' texts are in from the start, as every test switches language at will; the
// loading itself is tested in i18n/catalogues.test.ts.
vi.mock('$lib/i18n/catalogues', async () => {
  const { fr } = await import('$lib/i18n/messages/fr');
  const { en } = await import('$lib/i18n/messages/en');
  const texts = { fr, en };
  return {
    catalogue: (locale: keyof typeof texts) => texts[locale],
    loadCatalogue: () => Promise.resolve()
  };
});

// Opening a note, or an idle page, starts loading the editor's code ahead of need; tests that
// want an editor create it themselves, and a load left running past a test file's end only fails.
vi.mock('$lib/page/preload', () => ({
  preloadEditor: () => {},
  warmUpEditorWhenIdle: () => {},
  noteWithinReach: () => false
}));

// A page test may leave a piece of the interface loading (the editor's view once a note is
// shown); a load still running when the file's environment is torn down fails there, and its
// report then outlives the worker's channel, which fails the whole run. Such loads end first.
afterAll(() => vi.dynamicImportSettled());

// happy-dom rejects the `finished` promise of an animation cancelled by an unmount, which Svelte
// leaves unhandled; transitions are not under test, so animations finish at once here.
Element.prototype.animate = function () {
  const animation = {
    onfinish: null as null | (() => void),
    oncancel: null,
    finished: Promise.resolve(),
    currentTime: 0,
    playState: 'finished',
    cancel() {},
    finish() {},
    play() {},
    pause() {},
    reverse() {},
    addEventListener() {},
    removeEventListener() {}
  };
  queueMicrotask(() => animation.onfinish?.());
  return animation as unknown as Animation;
};

import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { loadLibrary } from '$lib/editor/richView';
import { warmUpEditorChrome } from './warmUp';

// The page runs this once the library is in.
beforeAll(() => loadLibrary(), 30_000);

afterEach(() => {
  document.body.innerHTML = '';
});

interface Seen {
  hidden: boolean;
  tab: string | null;
  frontMatter: boolean;
  editable: boolean;
}

/** Runs the warm-up, stopped after `stopAfter` pauses; what the page held at each pause. */
async function run(stopAfter: number): Promise<Seen[]> {
  const seen: Seen[] = [];
  await warmUpEditorChrome(
    'light',
    () => seen.length >= stopAfter,
    async () => {
      // A step's time, as the page's own work takes between two tasks.
      await new Promise((resolve) => setTimeout(resolve, 25));
      const host = document.body.firstElementChild as HTMLElement | null;
      if (!host) return;
      seen.push({
        hidden: host.style.visibility === 'hidden' && host.getAttribute('aria-hidden') === 'true' && host.inert,
        tab: host.querySelector('[data-tab-id]')?.textContent?.trim() ?? null,
        frontMatter: /Frontmatter/.test(host.textContent ?? ''),
        editable: host.querySelector('.rich-view')?.getAttribute('contenteditable') === 'true'
      });
    }
  );
  return seen;
}

describe('the editor chrome warm-up', () => {
  it('shows the tab bar, the front matter and an editable rich view, hidden and inert throughout, then leaves nothing behind', async () => {
    const seen = await run(Infinity);
    expect(seen.every((step) => step.hidden)).toBe(true);
    expect(seen[0]).toMatchObject({ tab: 'Warm-up.md', editable: false });
    expect(seen.some((step) => step.frontMatter && step.editable)).toBe(true);
    expect(document.body.children).toHaveLength(0);
  });

  it.each([1, 2, 3])('stopped after %i steps (a note opening), leaves nothing behind', async (steps) => {
    const seen = await run(steps);
    expect(seen.length).toBeLessThanOrEqual(steps + 1);
    expect(document.body.children).toHaveLength(0);
  });
});

// The editor's chrome run once before the first note: the tab bar and the editor component (its
// front matter block, its effects, the rich view it creates) mounted on a throwaway note in a
// hidden host, laid out, then unmounted. The web view compiles code on first use, and the first
// note paid for the first run of all that between its read and its rich view; the rich view's own
// warm-up runs the library only.
import { flushSync, mount, unmount } from 'svelte';
import TabBar from '$lib/components/TabBar.svelte';
import type { Tab } from '$lib/stores/activeFile.svelte';
import type { ColorScheme } from '$lib/editor/schema';
import Editor from './Editor.svelte';

// Front matter, so that its block is drawn too, and a line of text: the rich view's own warm-up
// already ran the blocks.
const WARM_UP_NOTE = '---\ntitle: Warm-up\ntags: [one, two]\n---\n\n# Heading\n\nText with **bold** and a [link](a.md).\n';

const WARM_UP_TAB: Tab = {
  id: 'warm-up',
  vaultId: '',
  relativePath: 'Warm-up.md',
  content: WARM_UP_NOTE,
  status: 'saved',
  lastSavedAt: null,
  kind: 'markdown',
  sizeBytes: null,
  placeholderReason: null,
  diskMtimeMs: null,
  baselineContent: WARM_UP_NOTE,
  reloadCount: 0
};

/**
 * Mounts the tab bar and the editor on a throwaway note out of sight and out of reach, in steps
 * with `pause` between them (mounted, laid out, taken out of the page, unmounted), and stops at
 * the next step once `stop` is true. Nothing it does reaches the stores' documents: the note has
 * no vault, and its edits (there are none) would go nowhere.
 */
export async function warmUpEditorChrome(
  scheme: ColorScheme,
  stop: () => boolean,
  pause: () => Promise<void>
): Promise<void> {
  if (stop()) return;
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.inert = true;
  host.style.cssText =
    'position:fixed;left:0;top:0;width:900px;height:600px;overflow:hidden;visibility:hidden;pointer-events:none;contain:strict;z-index:-1;display:flex;flex-direction:column';
  document.body.append(host);
  const shown: Array<ReturnType<typeof mount>> = [];
  try {
    shown.push(
      mount(TabBar, {
        target: host,
        props: { tabs: [WARM_UP_TAB], activeTabId: WARM_UP_TAB.id, onActivate: () => {}, onClose: () => {}, onReorder: () => {} }
      })
    );
    flushSync();
    performance.mark('quivet:editor-warm:tabs-mounted');
    await pause();
    if (stop()) return;
    // The editor's rich view is created in steps of its own after this one.
    shown.push(
      mount(Editor, {
        target: host,
        props: { content: WARM_UP_NOTE, mode: 'preview', scheme, fileKey: 'warm-up', docRelativePath: WARM_UP_TAB.relativePath, pause }
      })
    );
    flushSync();
    performance.mark('quivet:editor-warm:chrome-mounted');
    // Until the rich view is in (its own steps go between these), a few steps at most.
    for (let steps = 0; steps < 8 && !host.querySelector('.rich-view[contenteditable]'); steps++) {
      await pause();
      if (stop()) return;
    }
    await pause();
    if (stop()) return;
    // Style and layout now, as the frame after a note's open would.
    void host.getBoundingClientRect();
    performance.mark('quivet:editor-warm:chrome-laid-out');
    await pause();
  } finally {
    host.remove();
    if (shown.length > 0) {
      await pause();
      for (const component of shown) void unmount(component);
      performance.mark('quivet:editor-warm:chrome-unmounted');
    }
  }
}

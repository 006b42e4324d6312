// The editor's warm-up shows its note through the note editor's own component, so that the
// component's code runs ahead of the first note too: compiling it on first use was most of what
// a first note still took beyond a later one.
import { mount, unmount } from 'svelte';
import type { WarmUpShow } from '$lib/editor/richView';
import type { ColorScheme } from '$lib/editor/schema';
import Editor from './Editor.svelte';

/** The warm-up's view made in an editor component of the page's colour scheme. */
export function showInEditor(scheme: ColorScheme): WarmUpShow {
  return (host, body, steps) => {
    const editor = mount(Editor, { target: host, props: { content: body, scheme, warmUp: steps } });
    return { end: () => void unmount(editor) };
  };
}

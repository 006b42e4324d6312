// Mermaid diagrams as SVG for the diagram block. The library (with the sanitiser its SVG goes
// through) is loaded with the first diagram and kept for the life of the interface. It runs at
// its strict security level, and its SVG is sanitised once more before it reaches the page.
import type { ColorScheme } from '../schema';

interface Loaded {
  mermaid: (typeof import('mermaid'))['default'];
  sanitizeDiagram: (svg: string) => string;
}

let loading: Promise<Loaded> | null = null;
let initialisedFor: ColorScheme | null = null;

function loadMermaid(): Promise<Loaded> {
  loading ??= Promise.all([import('mermaid'), import('./diagramSanitizer')]).then(
    ([module, sanitizer]) => ({ mermaid: module.default, sanitizeDiagram: sanitizer.sanitizeDiagram }),
    (failure) => {
      loading = null;
      throw failure;
    }
  );
  return loading;
}

/** The element id a block's diagram is rendered under: only characters an id selector takes as they are. */
export function mermaidRenderId(blockId: string): string {
  return `qv-mermaid-${blockId.replace(/[^A-Za-z0-9_-]/g, '')}`;
}

export type MermaidResult = { svg: string } | { error: string };

/** Renders `source` under `id`; never rejects, a failure answers its message. */
export async function renderMermaid(source: string, id: string, scheme: ColorScheme): Promise<MermaidResult> {
  try {
    const { mermaid, sanitizeDiagram } = await loadMermaid();
    // The theme is global to the library: it is set again only when the scheme changed.
    if (initialisedFor !== scheme) {
      mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme: scheme === 'dark' ? 'dark' : 'default' });
      initialisedFor = scheme;
    }
    const { svg } = await mermaid.render(id, source.trim());
    return { svg: sanitizeDiagram(svg) };
  } catch (failure) {
    // A failed render can leave its scratch element behind in the page.
    document.getElementById(`d${id}`)?.remove();
    return { error: failure instanceof Error ? failure.message : String(failure) };
  }
}

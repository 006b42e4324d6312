// The library's Markdown round trip as the development probe page shows it: a body read into
// blocks and written back, without the repairs the editor adds around the library.
import { joinFrontmatter, splitFrontmatter } from './markdown';
import { loadLibrary } from './richView';

export interface ProbeSample {
  id: string;
  label: string;
  source: string;
}

export interface ProbeResult {
  sample: ProbeSample;
  bodySource: string;
  bodyRoundtrip: string;
  fullSource: string;
  fullRoundtrip: string;
  identical: boolean;
  bodyIdentical: boolean;
  diffSummary: string;
}

const MAX_LISTED = 3;

export function diffSummary(source: string, exported: string): string {
  if (source === exported) return '— identical —';
  const sourceLines = source.split('\n');
  const exportedLines = exported.split('\n');
  const lines = [
    `source: ${sourceLines.length} lines / ${source.length} chars`,
    `export: ${exportedLines.length} lines / ${exported.length} chars`
  ];
  let listed = 0;
  const count = Math.max(sourceLines.length, exportedLines.length);
  for (let index = 0; index < count; index++) {
    if (sourceLines[index] === exportedLines[index]) continue;
    if (listed === MAX_LISTED) {
      lines.push('…(more diffs above; see panels)');
      break;
    }
    lines.push(
      `L${index + 1}`,
      `- ${JSON.stringify(sourceLines[index] ?? '')}`,
      `+ ${JSON.stringify(exportedLines[index] ?? '')}`
    );
    listed++;
  }
  return lines.join('\n');
}

function twoFrames(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}

export interface MountedProbe {
  destroy: () => void;
}

/** Mounts a library editor showing `markdown` as the library reads it. */
export async function mountProbeEditor(element: HTMLElement, markdown: string): Promise<MountedProbe & { markdown: () => string }> {
  const library = await loadLibrary();
  const editor = library.BlockNoteEditor.create({ schema: library.buildQuivetSchema('dark'), setIdAttribute: true });
  editor.mount(element);
  editor.replaceBlocks(editor.document, editor.tryParseMarkdownToBlocks(markdown));
  return { markdown: () => editor.blocksToMarkdownLossy(editor.document), destroy: () => editor.unmount() };
}

export async function runRoundTrip(sample: ProbeSample, element: HTMLElement): Promise<ProbeResult & MountedProbe> {
  const { frontmatter, body } = splitFrontmatter(sample.source);
  const probe = await mountProbeEditor(element, body);
  await twoFrames();
  const bodyRoundtrip = probe.markdown();
  const fullRoundtrip = joinFrontmatter(frontmatter, bodyRoundtrip);
  return {
    sample,
    bodySource: body,
    bodyRoundtrip,
    fullSource: sample.source,
    fullRoundtrip,
    identical: fullRoundtrip === sample.source,
    bodyIdentical: bodyRoundtrip === body,
    diffSummary: diffSummary(body, bodyRoundtrip),
    destroy: probe.destroy
  };
}

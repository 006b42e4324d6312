// The rich view's Markdown round trip as the development probe page shows it: a body read into
// blocks and written back the way the editor saves it.
import { joinFrontmatter, splitFrontmatter } from './markdown';
import { RichView } from './richView';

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

export interface OpenedMarkdown extends MountedProbe {
  view: RichView;
  /** The body as the rich view writes it now. */
  markdown: () => string;
}

/**
 * Loads a note body into a rich view mounted on `element`, the way the editor opens a note:
 * for the probe page and for benchmarks. `destroy` unmounts it.
 */
export async function openMarkdownInRichView(
  element: HTMLElement,
  markdown: string,
  onEdit: () => void = () => {},
  libraryItemsOnly = false
): Promise<OpenedMarkdown> {
  const view = await RichView.create(
    { element, locale: 'en', scheme: 'dark', readonly: false, spellCheck: false, onEdit, libraryItemsOnly },
    { body: markdown },
    () => false
  );
  if (!view) throw new Error('the rich view was not created');
  return { view, markdown: () => view.serializeBody(), destroy: () => view.destroy() };
}

/**
 * Mounts a rich view showing `markdown` for the probe page, whose slash menu offers the
 * library's items as the library has them: the application's removals and additions belong
 * to the real editor only.
 */
export const mountProbeEditor = (element: HTMLElement, markdown: string): Promise<OpenedMarkdown> =>
  openMarkdownInRichView(element, markdown, () => {}, true);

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

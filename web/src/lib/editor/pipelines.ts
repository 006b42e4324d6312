// The load, save and front-matter edit pipelines of the rich view: the library's lossy Markdown
// reader and writer wrapped in the repairs that keep empty paragraphs, image widths, relative
// image addresses and the front matter intact.
import { serializeFrontmatter, type FrontmatterData } from '$lib/frontmatter/parse';
import { unwrapEmptyParagraphs, wrapEmptyParagraphs, type BlockLike } from './blocknoteEmpty';
import { applyImageWidths, extractImageWidths, imageWidthsByUrl, serializeImageWidths } from './imageMarkdown';
import { joinFrontmatter, splitFrontmatter } from './markdown';
import { protectForReading, restoreAfterReading } from './readerGuards';

/** What the pipelines need of the library editor. */
export interface MarkdownCodec {
  readonly document: BlockLike[];
  tryParseMarkdownToBlocks(markdown: string): BlockLike[];
  blocksToMarkdownLossy(blocks: BlockLike[]): string;
}

export function bodyToBlocks(codec: MarkdownCodec, body: string): BlockLike[] {
  const { md, widthByUrl } = extractImageWidths(body);
  const blocks = restoreAfterReading(codec.tryParseMarkdownToBlocks(protectForReading(md)));
  unwrapEmptyParagraphs(blocks);
  applyImageWidths(blocks, widthByUrl);
  return blocks;
}

// The library's writer puts an address with white space into the Markdown as it is, which no
// reader takes for an address again; such characters are percent-encoded before writing.
function encodeDestination(address: string): string {
  return address.replace(/[\s<>]/g, (character) => encodeURIComponent(character));
}

function encodeInline(node: unknown): void {
  if (typeof node !== 'object' || node === null) return;
  const record = node as { type?: unknown; href?: unknown; content?: unknown };
  if (record.type === 'link' && typeof record.href === 'string') record.href = encodeDestination(record.href);
  if (Array.isArray(record.content)) record.content.forEach(encodeInline);
}

function encodeDestinations(blocks: BlockLike[]): BlockLike[] {
  for (const block of blocks) {
    if (block.props && typeof block.props.url === 'string') block.props.url = encodeDestination(block.props.url);
    if (Array.isArray(block.content)) block.content.forEach(encodeInline);
    const rows = (block.content as { rows?: Array<{ cells?: unknown[] }> } | undefined)?.rows;
    if (Array.isArray(rows)) {
      for (const row of rows) {
        for (const cell of row.cells ?? []) {
          const content = Array.isArray(cell) ? cell : (cell as { content?: unknown })?.content;
          if (Array.isArray(content)) content.forEach(encodeInline);
        }
      }
    }
    if (Array.isArray(block.children)) encodeDestinations(block.children);
  }
  return blocks;
}

/** Synchronous, so that a pending edit can be written out at the moment its text is needed. */
export function blocksToBody(codec: MarkdownCodec): string {
  const document = codec.document;
  const markdown = codec.blocksToMarkdownLossy(encodeDestinations(wrapEmptyParagraphs(document)));
  return serializeImageWidths(markdown, imageWidthsByUrl(document));
}

/** The whole note after a body edit: the front matter is taken from the text as it is now. */
export function withCurrentFrontmatter(currentText: string, body: string): string {
  return joinFrontmatter(splitFrontmatter(currentText).frontmatter, body);
}

/**
 * The whole note after a front-matter edit. An empty mapping removes the block. The body comes
 * from the live rich view when there is one; if its writer fails, the body as last loaded or
 * saved is kept, so the front-matter change is saved all the same.
 */
export async function withFrontmatter(
  mapping: FrontmatterData,
  currentText: string,
  liveBody: (() => string | Promise<string>) | null
): Promise<string> {
  const frontmatter = Object.keys(mapping).length === 0 ? null : serializeFrontmatter(mapping).replace(/\n+$/, '');
  let body = splitFrontmatter(currentText).body;
  if (liveBody) {
    try {
      body = await liveBody();
    } catch (failure) {
      console.error('[Editor] body serialisation failed; keeping the last body', failure);
    }
  }
  return joinFrontmatter(frontmatter, body);
}

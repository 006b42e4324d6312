// Two things the editor library's Markdown reader would lose on its own, carried past it: lines of
// no-break spaces (the saved form of empty paragraphs, which the reader takes for blank lines) and
// relative image addresses (which the reader resolves against the page's own address).
import type { BlockLike } from './blocknoteEmpty';
import { fencedRegions } from './imageMarkdown';

// A plane-15 private-use character: never typed, so it can stand for a no-break space unambiguously.
const NBSP_STANDIN = '\u{F0000}';
const RELATIVE_PREFIX = 'qv-rel:';

function mapOutsideFences(text: string, transform: (outside: string) => string): string {
  return fencedRegions(text)
    .map((region) => (region.fenced ? region.text : transform(region.text)))
    .join('');
}

function isRelative(destination: string): boolean {
  return !/^[a-z][a-z0-9+.-]*:/i.test(destination) && !destination.startsWith('//') && !destination.startsWith('#');
}

/** The Markdown to hand to the reader; `restoreAfterReading` undoes it on the parsed blocks. */
export function protectForReading(markdown: string): string {
  return mapOutsideFences(markdown, (outside) =>
    outside
      .replace(/^\u00a0+$/gm, (line) => NBSP_STANDIN.repeat(line.length))
      .replace(/(!\[(?:\\.|[^\]\\])*\]\(\s*)(<[^>\n]*>|[^\s)]+)/g, (whole, head: string, destination: string) => {
        const bare = destination.startsWith('<') ? destination.slice(1, -1) : destination;
        if (bare === '' || !isRelative(bare)) return whole;
        return `${head}${RELATIVE_PREFIX}${encodeURIComponent(bare)}`;
      })
  );
}

function restoreText(node: unknown): void {
  if (typeof node !== 'object' || node === null) return;
  const record = node as { text?: unknown; content?: unknown };
  if (typeof record.text === 'string' && record.text.includes(NBSP_STANDIN)) {
    record.text = record.text.split(NBSP_STANDIN).join('\u00a0');
  }
  if (Array.isArray(record.content)) record.content.forEach(restoreText);
}

export function restoreAfterReading<T extends BlockLike>(blocks: T[]): T[] {
  for (const block of blocks) {
    if (Array.isArray(block.content)) block.content.forEach(restoreText);
    const url = block.props?.url;
    if (block.props && typeof url === 'string' && url.startsWith(RELATIVE_PREFIX)) {
      try {
        block.props.url = decodeURIComponent(url.slice(RELATIVE_PREFIX.length));
      } catch {
        // Only this module writes the prefix, always with a well-formed encoding.
      }
    }
    if (Array.isArray(block.children)) restoreAfterReading(block.children);
  }
  return blocks;
}

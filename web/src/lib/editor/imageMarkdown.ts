// Image widths survive a round trip through the editor library, whose Markdown knows no width:
// on load an <img> tag becomes a Markdown image and its width is remembered by url; on save an
// image of known width is written back as an <img> tag. Fenced code is never touched.
import type { BlockLike } from './blocknoteEmpty';

export type WidthMap = Map<string, number>;

interface Region {
  text: string;
  fenced: boolean;
}

const FENCE_LINE = /^[ \t]*(```|~~~)/;

/** Cuts the text into regions outside and inside fenced code; joining them gives the text back. */
export function fencedRegions(text: string): Region[] {
  const lines = text.split(/(?<=\n)/);
  const regions: Region[] = [];
  let outside = '';
  let index = 0;
  while (index < lines.length) {
    const line = lines[index];
    if (FENCE_LINE.test(line) && line.endsWith('\n')) {
      let close = -1;
      for (let next = index + 1; next < lines.length; next++) {
        if (FENCE_LINE.test(lines[next])) {
          close = next;
          break;
        }
      }
      if (close >= 0) {
        if (outside) regions.push({ text: outside, fenced: false });
        outside = '';
        regions.push({ text: lines.slice(index, close + 1).join(''), fenced: true });
        index = close + 1;
        continue;
      }
    }
    outside += line;
    index++;
  }
  if (outside) regions.push({ text: outside, fenced: false });
  return regions;
}

function mapOutsideFences(text: string, transform: (outside: string) => string): string {
  return fencedRegions(text)
    .map((region) => (region.fenced ? region.text : transform(region.text)))
    .join('');
}

function decodeEntities(value: string): string {
  return value.replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
}

export function escapeAttribute(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function readAttribute(tag: string, name: string): string | undefined {
  const quoted = (quote: string) =>
    new RegExp(`\\b${escapeRegExp(name)}\\s*=\\s*${quote}([^${quote}]*)${quote}`, 'i').exec(tag);
  const match = quoted('"') ?? quoted("'");
  return match ? decodeEntities(match[1]) : undefined;
}

function markdownDestination(src: string): string {
  return /[()\s<>]/.test(src) ? `<${src}>` : src;
}

export function extractImageWidths(markdown: string): { md: string; widthByUrl: WidthMap } {
  const widthByUrl: WidthMap = new Map();
  const md = mapOutsideFences(markdown, (outside) =>
    outside.replace(/<img\b[^>]*>/gi, (tag) => {
      const src = readAttribute(tag, 'src');
      if (src === undefined) return tag;
      const width = readAttribute(tag, 'width');
      const digits = width === undefined ? null : /^\d+/.exec(width);
      if (digits) {
        const value = Number.parseInt(digits[0], 10);
        if (value > 0) widthByUrl.set(src, value);
      }
      const alt = (readAttribute(tag, 'alt') ?? '').replace(/[\\\]]/g, '\\$&');
      return `![${alt}](${markdownDestination(src)})`;
    })
  );
  return { md, widthByUrl };
}

function eachImage(blocks: BlockLike[], visit: (block: BlockLike) => void): void {
  for (const block of blocks) {
    if (block.type === 'image') visit(block);
    if (Array.isArray(block.children)) eachImage(block.children, visit);
  }
}

export function applyImageWidths<T extends BlockLike>(blocks: T[], widthByUrl: WidthMap): T[] {
  if (widthByUrl.size === 0) return blocks;
  eachImage(blocks, (block) => {
    const url = block.props?.url;
    if (typeof url !== 'string') return;
    const width = widthByUrl.get(url);
    if (width !== undefined && block.props) block.props.previewWidth = width;
  });
  return blocks;
}

export function imageWidthsByUrl(blocks: readonly BlockLike[]): WidthMap {
  const widths: WidthMap = new Map();
  eachImage(blocks as BlockLike[], (block) => {
    const url = block.props?.url;
    const width = block.props?.previewWidth;
    if (typeof url === 'string' && typeof width === 'number' && Number.isFinite(width) && width > 0) {
      widths.set(url, Math.round(width));
    }
  });
  return widths;
}

export function serializeImageWidths(markdown: string, widthByUrl: WidthMap): string {
  if (widthByUrl.size === 0) return markdown;
  return mapOutsideFences(markdown, (outside) =>
    outside.replace(/!\[([^\]]*)\]\(([^\s)]+)\)/g, (image, alt: string, destination: string) => {
      const width = widthByUrl.get(destination);
      if (width === undefined) return image;
      const altAttribute = alt === '' ? '' : ` alt="${escapeAttribute(alt)}"`;
      return `<img src="${escapeAttribute(destination)}"${altAttribute} width="${Math.round(width)}">`;
    })
  );
}

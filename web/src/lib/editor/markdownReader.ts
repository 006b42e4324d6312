// Markdown to editor blocks, straight from a CommonMark + GFM parser that keeps source
// positions. The body is cut into top-level units (a block, or one item of a list), each keeping
// its source lines and the blocks it became, so that a save can write every untouched unit back
// byte for byte. Whatever has no block or inline node in the editor becomes a raw node that
// keeps its source. New block kinds plug into `BLOCK_READERS`.
import MarkdownIt from 'markdown-it';
import type Token from 'markdown-it/lib/token.mjs';
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs';
import type StateBlock from 'markdown-it/lib/rules_block/state_block.mjs';
import type { BlockLike } from './blocknoteEmpty';
import { EMPTY_PARAGRAPH_MARKER } from './blocknoteEmpty';
import { readAttribute } from './imageMarkdown';

/** How an edited block is written the way it was: list marker, fence, heading style. */
export interface BlockHints {
  marker?: string;
  number?: number;
  fence?: string;
  setext?: string;
  /** A setext heading's underline as written, kept when its text changes. */
  underline?: string;
  /** The code of a fence read without a language, as read: it keeps its bare fence until the code changes. */
  bareCode?: string;
  /** A block read inside a list item: its source lines in the body, [first, end). */
  lines?: [number, number];
}

export interface SourceUnit {
  /** The unit's own source lines without the line end of its last line and the blank lines after it. */
  text: string;
  /** Its first line in the body. */
  start: number;
  /** How many top-level blocks it became, in order. */
  blockCount: number;
}

export interface ReadBody {
  blocks: BlockLike[];
  units: SourceUnit[];
  /** separators[i] is the source between unit i and unit i + 1 (line ends and blank lines); the last one ends the body. */
  separators: string[];
  /** Source before the first unit (blank lines). */
  leading: string;
  hints: Map<string, BlockHints>;
}

type InlineNode = Record<string, unknown>;
type Styles = Record<string, true>;

interface Source {
  lines: string[];
}

let parser: MarkdownIt | null = null;
// Block ids count from the start of each body; the reader reading sets the counter it continues.
let ids = { next: 0 };

function newId(): string {
  ids.next += 1;
  return `qv${ids.next.toString(36)}`;
}

const POSITIONED = new Set(['link_open', 'image', 'html_inline', 'hardbreak', 'text_special', 'math_inline']);

/** Inline `$...$` math: kept as its source, never parsed as emphasis or escapes. */
function mathInline(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  const start = state.pos;
  if (src.charCodeAt(start) !== 0x24) return false;
  const double = src.charCodeAt(start + 1) === 0x24;
  const open = double ? 2 : 1;
  const first = src.charAt(start + open);
  if (first === '' || /\s/.test(first)) return false;
  let end = start + open;
  for (;;) {
    end = src.indexOf(double ? '$$' : '$', end);
    if (end < 0) return false;
    if (src.charCodeAt(end - 1) !== 0x5c && !/\s/.test(src.charAt(end - 1))) break;
    end += 1;
  }
  if (!double && /\d/.test(src.charAt(end + 1))) return false;
  if (!silent) {
    const token = state.push('math_inline', '', 0);
    token.content = src.slice(start, end + open);
  }
  state.pos = end + open;
  return true;
}

/** Where a partial read stops: at the first top-level block starting on or after this line. */
interface StopEnv {
  stopLine?: number;
  /** No "]:" from this offset of the parsed text on (found once, so later stops skip the search). */
  clearFrom?: number;
  /** Set by the stop: the line the next read starts from. */
  stoppedAt?: number;
}

/**
 * Ends a read at the first top-level block starting on or after `env.stopLine`. Blocks before it
 * come out as they do in a read of the whole body: a block's extent is decided from its own
 * lines and those after it, all of which the parser holds. A reference definition further on
 * would change the links before it, so a read never stops before one (any "]:" in the rest).
 */
function stopReading(state: StateBlock, startLine: number, endLine: number, silent: boolean): boolean {
  const env = state.env as StopEnv;
  if (silent || env.stopLine === undefined || startLine < env.stopLine) return false;
  // Only between top-level blocks: inside a quote or a list item the level is above 0. (The
  // parent type cannot tell: a failed setext-heading test leaves it at "paragraph".)
  if (state.level !== 0 || state.blkIndent !== 0) return false;
  const from = state.bMarks[startLine];
  if (env.clearFrom === undefined || from < env.clearFrom) {
    if (state.src.indexOf(']:', from) >= 0) {
      env.stopLine = undefined;
      return false;
    }
    env.clearFrom = from;
  }
  env.stoppedAt = startLine;
  state.line = endLine;
  return true;
}

function markdownParser(): MarkdownIt {
  if (parser) return parser;
  const md = new MarkdownIt('default', { html: true, linkify: false, typographer: false });
  // Escapes and entities stay separate tokens: an entity keeps its source.
  md.core.ruler.disable('text_join');
  md.inline.ruler.before('escape', 'math_inline', mathInline);
  // Every inline rule records, on the first token it adds of the kinds that need it, the span
  // of the inline source it consumed, so that such nodes can keep their exact source.
  for (const rule of [...(md.inline.ruler as unknown as { __rules__: Array<{ name: string; fn: typeof mathInline }> }).__rules__]) {
    const fn = rule.fn;
    md.inline.ruler.at(rule.name, (state: StateInline, silent: boolean) => {
      const start = state.pos;
      const count = state.tokens.length;
      const ok = fn(state, silent);
      if (ok && !silent) {
        for (let index = count; index < state.tokens.length; index++) {
          const token = state.tokens[index];
          if (POSITIONED.has(token.type) && !token.meta?.src) {
            token.meta = { ...(token.meta ?? {}), src: [start, state.pos] };
            break;
          }
        }
      }
      return ok;
    });
  }
  md.block.ruler.before('table', 'stop_reading', stopReading);
  parser = md;
  return md;
}

/**
 * Builds the parser and runs it once on a small note, so that the first note opened does not
 * pay for setting it up.
 */
export function warmUpReader(): void {
  markdownParser().parse('# A\n\nText with **b**, *i*, `c` and [l](u).\n\n- a\n  - b\n\n> q\n\n```\nx\n```\n', {});
}

// ---- inline content -------------------------------------------------------------------------

function raw(source: string, shown: string, kind = ''): InlineNode {
  return { type: 'rawInline', props: { source, shown, kind } };
}

function text(value: string, styles: Styles): InlineNode {
  return { type: 'text', text: value, styles: { ...styles } };
}

function sourceOf(token: Token, inline: string): string {
  const span = token.meta?.src as [number, number] | undefined;
  return span ? inline.slice(span[0], span[1]) : token.content;
}

function plainText(tokens: Token[]): string {
  return tokens.map((token) => (token.children ? plainText(token.children) : token.content)).join('');
}

function imageNode(token: Token, inline: string): InlineNode {
  return {
    type: 'inlineImage',
    props: { url: token.attrGet('src') ?? '', alt: plainText(token.children ?? []), source: sourceOf(token, inline) }
  };
}

// Code takes no link mark in the editor: a link with code in it stays as its source.
const LINK_CONTENT = new Set(['text', 'text_special', 'softbreak', 'strong_open', 'strong_close', 'em_open', 'em_close', 's_open', 's_close']);

const STYLE_OF: Record<string, string> = { strong: 'bold', em: 'italic', s: 'strike' };

/** The inline tokens of one block as the editor's inline nodes. */
export function readInline(tokens: Token[], inline: string): InlineNode[] {
  const out: InlineNode[] = [];
  const styles: Styles = {};
  const push = (node: InlineNode) => {
    const last = out[out.length - 1];
    if (node.type === 'text' && last?.type === 'text' && sameStyles(last.styles as Styles, node.styles as Styles)) {
      last.text = String(last.text) + String(node.text);
    } else out.push(node);
  };
  for (let index = 0; index < tokens.length; index++) {
    const token = tokens[index];
    switch (token.type) {
      case 'text':
        if (token.content) push(text(token.content, styles));
        break;
      case 'text_special':
        if (token.info === 'entity') push(raw(token.markup, token.content, 'entity'));
        else push(text(token.content, styles));
        break;
      case 'softbreak':
        push(text('\n', styles));
        break;
      case 'hardbreak': {
        const source = sourceOf(token, inline).startsWith('\\') ? '\\' : '  ';
        push(raw(source, source === '\\' ? '\\' : '', 'break'));
        push(text('\n', styles));
        break;
      }
      case 'code_inline':
        // The editor's code mark takes no other mark with it.
        push(text(token.content, { code: true }));
        break;
      case 'strong_open':
      case 'em_open':
      case 's_open':
        styles[STYLE_OF[token.tag] ?? token.tag] = true;
        break;
      case 'strong_close':
      case 'em_close':
      case 's_close':
        delete styles[STYLE_OF[token.tag] ?? token.tag];
        break;
      case 'image':
        push(imageNode(token, inline));
        break;
      case 'html_inline':
        push(raw(token.content, token.content, 'html'));
        break;
      case 'math_inline':
        push(raw(token.content, token.content, 'math'));
        break;
      case 'link_open': {
        let close = index + 1;
        let depth = 1;
        for (; close < tokens.length; close++) {
          if (tokens[close].type === 'link_open') depth++;
          if (tokens[close].type === 'link_close' && --depth === 0) break;
        }
        const inner = tokens.slice(index + 1, close);
        const source = sourceOf(token, inline);
        // Every form of link shows its text to edit in place (a save keeps the rest of its
        // source); a footnote reference, which reads as a link when its note is defined, stays
        // as its source.
        const footnote = /^\[\^|\]\s*\[\^/.test(source);
        if (!footnote && inner.every((child) => LINK_CONTENT.has(child.type))) {
          const content = readInline(inner, inline).map((node) => (node.type === 'text' ? { ...node, styles: { ...styles, ...(node.styles as Styles) } } : node));
          const link: InlineNode = { type: 'link', href: token.attrGet('href') ?? '', content };
          // An autolink's text is its address: a save of its edited text changes the address.
          if (token.markup === 'autolink') link.autolink = true;
          out.push(link);
        } else {
          push(raw(source, plainText(inner) || source, 'link'));
        }
        index = close;
        break;
      }
      default:
        push(raw(sourceOf(token, inline), token.content, ''));
    }
  }
  return out;
}

function sameStyles(a: Styles, b: Styles): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => b[key] === a[key]);
}

// ---- blocks ---------------------------------------------------------------------------------

/** The index of the token closing the one opened at `open`. */
function closing(tokens: Token[], open: number): number {
  const level = tokens[open].level;
  if (tokens[open].nesting !== 1) return open;
  for (let index = open + 1; index < tokens.length; index++) {
    if (tokens[index].level === level && tokens[index].nesting === -1) return index;
  }
  return tokens.length - 1;
}

/** Blank for Markdown: spaces and tabs only (a no-break space is text). */
const isBlank = (line: string) => /^[ \t]*(\r\n|\r|\n)?$/.test(line);

interface Context {
  source: Source;
  /** Columns of indentation taken off the source lines of nested raw blocks. */
  indent: number;
  hints: Map<string, BlockHints>;
  /** The parser's environment of the body: its reference definitions. */
  env: object;
  /** The body line of the first of `source.lines`. */
  lineOffset: number;
}

function linesOf(context: Context, map: [number, number] | null): string {
  if (!map) return '';
  const lines = context.source.lines.slice(map[0], map[1]);
  while (lines.length > 0 && isBlank(lines[lines.length - 1])) lines.pop();
  const cut = context.indent;
  const dedented = cut === 0 ? lines : lines.map((line) => line.replace(new RegExp(`^ {0,${cut}}`), ''));
  return dedented.join('').replace(/\r?\n$/, '').replace(/\r\n/g, '\n');
}

function rawBlock(context: Context, map: [number, number] | null): BlockLike {
  return { id: newId(), type: 'rawMarkdown', props: {}, content: linesOf(context, map) };
}

function block(type: string, props: Record<string, unknown>, content?: unknown, children: BlockLike[] = []): BlockLike {
  const record: BlockLike = { id: newId(), type, props, children };
  if (content !== undefined) record.content = content;
  return record;
}

function imgTag(html: string): BlockLike | null {
  const tag = html.trim();
  if (!/^<img\b[^>]*>$/i.test(tag)) return null;
  const src = readAttribute(tag, 'src');
  if (src === undefined) return null;
  const props: Record<string, unknown> = { url: src, name: readAttribute(tag, 'alt') ?? '' };
  const digits = /^\d+/.exec(readAttribute(tag, 'width') ?? '');
  if (digits && Number(digits[0]) > 0) props.previewWidth = Number(digits[0]);
  return block('image', props);
}

function paragraphBlock(inlineToken: Token, map: [number, number] | null, context: Context): BlockLike {
  let children = inlineToken.children ?? [];
  let inline = inlineToken.content;
  // The parser trims every kind of white space around a paragraph, no-break spaces included,
  // which the note keeps as typed (a line of one stands for an empty paragraph).
  if (map && /^\u00a0|\u00a0$/m.test(linesOf({ ...context, indent: 0 }, map))) {
    inline = linesOf({ ...context, indent: 0 }, map)
      .split('\n')
      .map((line) => line.replace(/^[ \t]+/, ''))
      .join('\n')
      .replace(/[ \t]+$/, '');
    children = markdownParser().parseInline(inline, context.env)[0]?.children ?? [];
  }
  const content = readInline(children, inline);
  // A paragraph that is one image is an image block, as the editor shows pictures.
  if (content.length === 1 && content[0].type === 'inlineImage') {
    const props = content[0].props as { url: string; alt: string };
    return block('image', { url: props.url, name: props.alt });
  }
  if (content.length === 1 && content[0].type === 'rawInline' && (content[0].props as { kind: string }).kind === 'html') {
    const image = imgTag(String((content[0].props as { source: string }).source));
    if (image) return image;
  }
  if (content.length === 1 && content[0].type === 'text' && content[0].text === EMPTY_PARAGRAPH_MARKER && Object.keys(content[0].styles as Styles).length === 0) {
    return block('paragraph', {}, []);
  }
  return block('paragraph', {}, content);
}

/** Reads the block opened at `start` (a top-level or nested token); returns the blocks and the next index. */
type BlockReader = (tokens: Token[], start: number, end: number, context: Context) => BlockLike[];

const TASK = /^\[([ xX])\][ \t]/;

function listItems(tokens: Token[], start: number, end: number, context: Context): BlockLike[] {
  const list = tokens[start];
  const ordered = list.type === 'ordered_list_open';
  const items: BlockLike[] = [];
  for (let index = start + 1; index < end; index++) {
    if (tokens[index].type !== 'list_item_open') continue;
    const close = closing(tokens, index);
    items.push(listItem(tokens, index, close, context, ordered));
    index = close;
  }
  return items;
}

function listItem(tokens: Token[], open: number, close: number, context: Context, ordered: boolean): BlockLike {
  const item = tokens[open];
  const firstLine = item.map ? context.source.lines[item.map[0]] ?? '' : '';
  const marker = /^(\s*)(?:[-+*]|\d{1,9}[.)])([ \t]*)/.exec(firstLine);
  const padding = marker ? Math.min(Math.max(marker[2].length, 1), 4) : 2;
  const indent = marker ? marker[0].length - marker[2].length + padding : context.indent + 2;
  const inner: Context = { ...context, indent };
  let index = open + 1;
  let content: InlineNode[] = [];
  let type = ordered ? 'numberedListItem' : 'bulletListItem';
  const props: Record<string, unknown> = {};
  if (tokens[index]?.type === 'paragraph_open' && tokens[index].map?.[0] === item.map?.[0]) {
    const inlineToken = tokens[index + 1];
    content = readInline(inlineToken.children ?? [], inlineToken.content);
    index = closing(tokens, index) + 1;
    const first = content[0];
    if (!ordered && first?.type === 'text' && TASK.test(String(first.text))) {
      const match = TASK.exec(String(first.text))!;
      type = 'checkListItem';
      props.checked = match[1] !== ' ';
      first.text = String(first.text).slice(match[0].length);
      if (first.text === '') content.shift();
    }
  }
  const children = readBlocks(tokens, index, close, inner);
  const result = block(type, props, content, children);
  if (ordered) {
    const number = Number.parseInt(item.info, 10);
    props.start = number;
    context.hints.set(String(result.id), { marker: item.markup, number });
  } else {
    context.hints.set(String(result.id), { marker: item.markup });
  }
  recordLines(context, result, item.map);
  return result;
}

function tableBlock(tokens: Token[], start: number, end: number): BlockLike[] {
  const rows: Array<{ cells: unknown[] }> = [];
  let row: unknown[] | null = null;
  for (let index = start + 1; index < end; index++) {
    const token = tokens[index];
    if (token.type === 'tr_open') row = [];
    else if (token.type === 'tr_close' && row) rows.push({ cells: row });
    else if ((token.type === 'th_open' || token.type === 'td_open') && row) {
      const style = token.attrGet('style') ?? '';
      const align = /text-align:(left|center|right)/.exec(style)?.[1] ?? 'left';
      const inlineToken = tokens[index + 1];
      const content = inlineToken?.type === 'inline' ? readInline(inlineToken.children ?? [], inlineToken.content) : [];
      row.push({ type: 'tableCell', content, props: { textAlignment: align } });
    }
  }
  return [block('table', {}, { type: 'tableContent', columnWidths: rows[0]?.cells.map(() => undefined) ?? [], headerRows: 1, rows })];
}

/** Node kind to block kind; a kind without a reader becomes a raw block. */
const BLOCK_READERS: Record<string, BlockReader> = {
  paragraph_open: (tokens, start, _end, context) => {
    const inlineToken = tokens[start + 1];
    if (/^\s*\$\$/.test(inlineToken.content)) return [rawBlock(context, tokens[start].map)];
    return [paragraphBlock(inlineToken, tokens[start].map, context)];
  },
  heading_open: (tokens, start, _end, context) => {
    const open = tokens[start];
    const inlineToken = tokens[start + 1];
    const result = block('heading', { level: Number(open.tag.slice(1)) }, readInline(inlineToken.children ?? [], inlineToken.content));
    if (open.markup === '=' || open.markup === '-') {
      const underline = linesOf(context, open.map).split('\n').pop()!.trim();
      context.hints.set(String(result.id), { setext: open.markup, underline });
    }
    return [result];
  },
  bullet_list_open: listItems,
  ordered_list_open: listItems,
  blockquote_open: (tokens, start, end, context) => {
    // A quote of one paragraph is the editor's quote block; anything richer stays as its source.
    if (end === start + 4 && tokens[start + 1].type === 'paragraph_open') {
      const inlineToken = tokens[start + 2];
      return [block('quote', {}, readInline(inlineToken.children ?? [], inlineToken.content))];
    }
    return [rawBlock(context, tokens[start].map)];
  },
  fence: (tokens, start, _end, context) => {
    const token = tokens[start];
    const source = linesOf(context, token.map);
    // An unclosed fence runs to the end of the note; it is kept as written.
    const lastLine = source.split('\n').pop() ?? '';
    if (!new RegExp(`^\\s*${token.markup.replace(/[~`]/g, '\\$&')}`).test(lastLine) || source.split('\n').length < 2) {
      return [rawBlock(context, token.map)];
    }
    // Attributes after the language have no place in the editor's code block.
    if (token.info.trim().includes(' ')) return [rawBlock(context, token.map)];
    const info = token.info.trim();
    const code = token.content.replace(/\n$/, '');
    if (info === 'mermaid') {
      const diagram = block('mermaid', { code });
      context.hints.set(String(diagram.id), { fence: token.markup });
      return [diagram];
    }
    // The language stays as written, an alias included; a fence without one reads as plain text.
    const result = block('codeBlock', { language: info === '' ? 'text' : info }, code);
    context.hints.set(String(result.id), info === '' ? { fence: token.markup, bareCode: code } : { fence: token.markup });
    return [result];
  },
  hr: (tokens, start, _end, context) => {
    const result = block('divider', {});
    context.hints.set(String(result.id), { marker: tokens[start].markup });
    return [result];
  },
  html_block: (tokens, start, _end, context) => [imgTag(tokens[start].content) ?? rawBlock(context, tokens[start].map)],
  table_open: (tokens, start, end) => tableBlock(tokens, start, end)
};

function readOne(tokens: Token[], start: number, end: number, context: Context): BlockLike[] {
  const reader = BLOCK_READERS[tokens[start].type];
  if (!reader) return [rawBlock(context, tokens[start].map)];
  try {
    return reader(tokens, start, end, context);
  } catch (failure) {
    console.error('[Editor] reading a block failed; kept as its source', failure);
    return [rawBlock(context, tokens[start].map)];
  }
}

/** Records where a block read inside a list item is in the body, so that an edit of it rewrites its lines only. */
function recordLines(context: Context, made: BlockLike, map: [number, number] | null): void {
  if (!map) return;
  const id = String(made.id);
  context.hints.set(id, { ...context.hints.get(id), lines: [map[0] + context.lineOffset, map[1] + context.lineOffset] });
}

function readBlocks(tokens: Token[], from: number, to: number, context: Context): BlockLike[] {
  const blocks: BlockLike[] = [];
  for (let index = from; index < to; index++) {
    const token = tokens[index];
    if (token.nesting === -1) continue;
    const end = closing(tokens, index);
    const made = readOne(tokens, index, end, context);
    // The items of a nested list record their own lines.
    if (made.length === 1 && token.type !== 'bullet_list_open' && token.type !== 'ordered_list_open') recordLines(context, made[0], token.map);
    blocks.push(...made);
    index = end;
  }
  return blocks;
}

// ---- the body -------------------------------------------------------------------------------

/** Splits text into lines that keep their line ends. */
export function splitLines(text: string): string[] {
  if (text === '') return [];
  // A lone carriage return ends a line for the parser too, so it does here.
  return text.split(/(?<=\r\n|\r(?!\n)|\n)/);
}

const LINE_END = /(\r\n|\r|\n)$/;

interface ReadUnit extends SourceUnit {
  start: number;
  end: number;
  ending: string;
}

/**
 * Reads a body (with any line ends) into blocks and source units, from its start and as far as
 * asked: a note is shown from its start, so the rest is read when it is needed (or when the page
 * is idle). The units read so far, in order, are those a read of the whole body gives. Joining
 * `leading`, then each unit's text followed by its separator, gives the body back exactly.
 */
export class BodyReader {
  readonly blocks: BlockLike[] = [];
  readonly hints = new Map<string, BlockHints>();
  private readonly units: ReadUnit[] = [];
  private readonly lines: string[];
  private readonly context: Context;
  /** The context for the parsed text, whose lines count from `offset`. */
  private readonly shifted: Context;
  private readonly ids = { next: 0 };
  private readonly env: StopEnv = {};
  private readonly state: StateBlock | null;
  private readonly tokens: Token[] = [];
  /** The first line of the body in the parsed text (after a front-matter-like block). */
  private readonly offset: number;
  /** The line of the parsed text the next read starts from. */
  private nextLine = 0;
  /** The body's lines up to this one are read into units or known to make none. */
  private covered: number;
  private done = false;

  /**
   * `references`: the link reference definitions of the note around the body, for a body that
   * is one block of it read again (which is never the note's own first read).
   */
  constructor(
    body: string,
    private readonly references?: Record<string, unknown>
  ) {
    if (references) (this.env as { references?: Record<string, unknown> }).references = { ...references };
    const lines = splitLines(body);
    this.lines = lines;
    this.context = { source: { lines }, indent: 0, hints: this.hints, env: this.env, lineOffset: 0 };
    // A block at the start that looks like front matter is kept as it is.
    this.offset = this.withIds(() => {
      let first = 0;
      while (first < lines.length && isBlank(lines[first])) first++;
      if (!/^---\s*$/.test(lines[first] ?? '')) return 0;
      for (let index = first + 1; index < lines.length; index++) {
        if (/^(---|\.\.\.)\s*$/.test(lines[index])) {
          this.addUnit(first, index + 1, [rawBlock(this.context, [first, index + 1])]);
          return index + 1;
        }
        if (isBlank(lines[index])) break;
      }
      return 0;
    });
    this.covered = this.offset;
    this.shifted = this.offset === 0 ? this.context : { ...this.context, source: { lines: lines.slice(this.offset) }, lineOffset: this.offset };
    // As the parser's own first step does: line ends as LF, NUL as U+FFFD.
    const text = (this.offset === 0 ? body : lines.slice(this.offset).join('')).replace(/\r\n?/g, '\n').replace(/\0/g, '\uFFFD');
    const md = markdownParser();
    this.state = text === '' ? null : new md.block.State(text, md, this.env, this.tokens);
    if (!this.state) this.finish();
  }

  /** Whether the whole body is read. */
  get complete(): boolean {
    return this.done;
  }

  get unitCount(): number {
    return this.units.length;
  }

  unit(index: number): SourceUnit {
    return this.units[index];
  }

  /** Characters of source of the body not read into units yet (about). */
  get unreadChars(): number {
    if (this.done || !this.state) return 0;
    const state = this.state;
    const line = Math.min(this.nextLine, state.lineMax);
    return state.src.length - (line < state.lineMax ? state.bMarks[line] : state.src.length);
  }

  /** The source between unit `index` and the next (the last one ends the body). Known once the next unit is read. */
  separator(index: number): string {
    const unit = this.units[index];
    const next = index + 1 < this.units.length ? this.units[index + 1].start : this.done ? this.lines.length : -1;
    if (next < 0) throw new Error('the body is not read that far');
    return unit.ending + this.lines.slice(unit.end, next).join('');
  }

  /** Source before the first unit (blank lines). */
  get leading(): string {
    const first = this.units[0]?.start ?? (this.done ? this.lines.length : -1);
    if (first < 0) throw new Error('the body is not read that far');
    return this.lines.slice(0, first).join('');
  }

  /** Reads on until at least `chars` more characters of source are read into units, or to the end. */
  readMore(chars: number): void {
    if (this.done || !this.state) return;
    const state = this.state;
    const target = (this.nextLine < state.lineMax ? state.bMarks[this.nextLine] : state.src.length) + Math.max(1, chars);
    // The first line starting at or after the target offset.
    let low = this.nextLine;
    let high = state.lineMax;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (state.bMarks[middle] < target) low = middle + 1;
      else high = middle;
    }
    this.read(low);
  }

  readAll(): void {
    if (this.done || !this.state) return;
    this.read(Number.POSITIVE_INFINITY);
  }

  /** The note's link reference definitions (complete once the whole body is read). */
  get linkReferences(): Record<string, unknown> {
    return (this.env as { references?: Record<string, unknown> }).references ?? {};
  }

  /** The whole read, in the form a save needs. */
  result(): ReadBody {
    this.readAll();
    return {
      blocks: this.blocks,
      units: this.units.map(({ text, blockCount, start }) => ({ text, blockCount, start })),
      separators: this.units.map((_, index) => this.separator(index)),
      leading: this.leading,
      hints: this.hints
    };
  }

  private withIds<T>(work: () => T): T {
    const outer = ids;
    ids = this.ids;
    try {
      return work();
    } finally {
      ids = outer;
    }
  }

  private read(stopLine: number): void {
    const state = this.state!;
    const md = markdownParser();
    const first = this.nextLine === 0;
    this.env.stopLine = Number.isFinite(stopLine) && stopLine < state.lineMax ? Math.max(stopLine, this.nextLine + 1) : undefined;
    this.env.stoppedAt = undefined;
    md.block.tokenize(state, this.nextLine, state.lineMax);
    const stoppedAt = this.env.stoppedAt;
    this.env.stopLine = undefined;
    // The stop leaves no token of its own; the lines from it on are read next time.
    this.nextLine = stoppedAt ?? state.lineMax;
    for (const token of this.tokens) {
      if (token.type === 'inline') md.inline.parse(token.content, md, this.env, (token.children = []));
    }
    if (first && !this.references) {
      // For the editor benchmark: the parse ends here, the conversion to blocks follows.
      performance.mark('quivet:editor:parse');
    }
    this.withIds(() => this.convert());
    // A read ends between top-level blocks, so its tokens are never looked at again. Kept, they
    // held 37 MB for a 1 MB note, and the collector's passes over them were a third of reading.
    this.tokens.length = 0;
    if (stoppedAt === undefined) this.finish();
  }

  private finish(): void {
    this.withIds(() => this.addGap(this.covered, this.lines.length));
    this.done = true;
  }

  private convert(): void {
    const { tokens, offset, shifted } = this;
    for (let index = 0; index < tokens.length; index++) {
      const token = tokens[index];
      if (token.nesting === -1) continue;
      const end = closing(tokens, index);
      const covered = this.covered;
      const map: [number, number] = token.map ? [token.map[0] + offset, token.map[1] + offset] : [covered, covered];
      this.addGap(covered, map[0]);
      this.covered = Math.max(this.covered, map[0]);
      if (token.type === 'bullet_list_open' || token.type === 'ordered_list_open') {
        // Every item of a list is a unit of its own, so that an edit rewrites one item only.
        for (let item = index + 1; item < end; item++) {
          if (tokens[item].type !== 'list_item_open') continue;
          const itemClose = closing(tokens, item);
          const itemMap = tokens[item].map!;
          const made = [listItem(tokens, item, itemClose, shifted, token.type === 'ordered_list_open')];
          this.addGap(this.covered, itemMap[0] + offset);
          this.addUnit(itemMap[0] + offset, itemMap[1] + offset, made);
          this.covered = Math.max(this.covered, itemMap[1] + offset);
          item = itemClose;
        }
      } else {
        this.addUnit(map[0], map[1], readOne(tokens, index, end, shifted));
      }
      this.covered = Math.max(this.covered, map[1]);
      index = end;
    }
  }

  private addUnit(start: number, end: number, made: BlockLike[]): void {
    const { lines } = this;
    // Trailing blank lines belong to the separator after the unit.
    while (end > start && isBlank(lines[end - 1])) end--;
    if (end <= start) return;
    const text = lines.slice(start, end).join('');
    const ending = LINE_END.exec(text)?.[0] ?? '';
    this.units.push({ text: text.slice(0, text.length - ending.length), ending, blockCount: made.length, start, end });
    this.blocks.push(...made);
  }

  /**
   * Lines the parser turned into no block (reference definitions, footnote definitions): each
   * run of non-blank lines is kept as a raw block.
   */
  private addGap(start: number, end: number): void {
    const { lines } = this;
    let index = start;
    while (index < end) {
      while (index < end && isBlank(lines[index])) index++;
      let stop = index;
      while (stop < end && !isBlank(lines[stop])) stop++;
      if (stop > index) this.addUnit(index, stop, [rawBlock(this.context, [index, stop])]);
      index = stop;
    }
  }
}

/**
 * Reads a whole body (with any line ends) into blocks and source units. Joining `leading`, then
 * each unit's text followed by its separator, gives the body back exactly.
 */
export function readBody(body: string): ReadBody {
  return new BodyReader(body).result();
}

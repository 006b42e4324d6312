// Markdown to editor blocks, straight from a CommonMark + GFM parser that keeps source
// positions. The body is cut into top-level units (a block, or one item of a list), each keeping
// its source lines and the blocks it became, so that a save can write every untouched unit back
// byte for byte. Whatever has no block or inline node in the editor becomes a raw node that
// keeps its source. New block kinds plug into `BLOCK_READERS`.
import MarkdownIt from 'markdown-it';
import type Token from 'markdown-it/lib/token.mjs';
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs';
import type { BlockLike } from './blocknoteEmpty';
import { EMPTY_PARAGRAPH_MARKER } from './blocknoteEmpty';
import { readAttribute } from './imageMarkdown';

/** How an edited block is written the way it was: list marker, fence, heading style. */
export interface BlockHints {
  marker?: string;
  number?: number;
  fence?: string;
  setext?: string;
  /** The code of a fence read without a language, as read: it keeps its bare fence until the code changes. */
  bareCode?: string;
}

export interface SourceUnit {
  /** The unit's own source lines without the line end of its last line and the blank lines after it. */
  text: string;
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
let nextId = 0;

function newId(): string {
  nextId += 1;
  return `qv${nextId.toString(36)}`;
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
        const plain = /^\[[\s\S]*\]\([^]*\)$/.test(source) && !token.attrGet('title') && token.markup !== 'autolink';
        if (plain && inner.every((child) => LINK_CONTENT.has(child.type))) {
          const content = readInline(inner, inline).map((node) => (node.type === 'text' ? { ...node, styles: { ...styles, ...(node.styles as Styles) } } : node));
          out.push({ type: 'link', href: token.attrGet('href') ?? '', content });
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
  return { id: newId(), type: 'rawMarkdown', props: { source: linesOf(context, map) } };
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
    children = markdownParser().parseInline(inline, {})[0]?.children ?? [];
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
    if (open.markup === '=' || open.markup === '-') context.hints.set(String(result.id), { setext: open.markup });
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

function readBlocks(tokens: Token[], from: number, to: number, context: Context): BlockLike[] {
  const blocks: BlockLike[] = [];
  for (let index = from; index < to; index++) {
    const token = tokens[index];
    if (token.nesting === -1) continue;
    const end = closing(tokens, index);
    blocks.push(...readOne(tokens, index, end, context));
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



/**
 * Reads a body (with any line ends) into blocks and source units. Joining `leading`, then each
 * unit's text followed by its separator, gives the body back exactly.
 */
export function readBody(body: string): ReadBody {
  nextId = 0;
  const lines = splitLines(body);
  const normalized = body.includes('\r') ? body.replace(/\r\n?/g, '\n') : body;
  const hints = new Map<string, BlockHints>();
  const context: Context = { source: { lines }, indent: 0, hints };
  const units: Array<SourceUnit & { start: number; end: number; ending: string }> = [];
  const blocks: BlockLike[] = [];
  const addUnit = (start: number, end: number, made: BlockLike[]) => {
    // Trailing blank lines belong to the separator after the unit.
    while (end > start && isBlank(lines[end - 1])) end--;
    if (end <= start) return;
    const text = lines.slice(start, end).join('');
    const ending = LINE_END.exec(text)?.[0] ?? '';
    units.push({ text: text.slice(0, text.length - ending.length), ending, blockCount: made.length, start, end });
    blocks.push(...made);
  };
  const addGap = (start: number, end: number) => {
    // Lines the parser turned into no block (reference definitions, footnote definitions):
    // each run of non-blank lines is kept as a raw block.
    let index = start;
    while (index < end) {
      while (index < end && isBlank(lines[index])) index++;
      let stop = index;
      while (stop < end && !isBlank(lines[stop])) stop++;
      if (stop > index) addUnit(index, stop, [rawBlock(context, [index, stop])]);
      index = stop;
    }
  };

  // A block at the start that looks like front matter is kept as it is.
  let first = 0;
  while (first < lines.length && isBlank(lines[first])) first++;
  let offset = 0;
  if (/^---\s*$/.test(lines[first] ?? '')) {
    for (let index = first + 1; index < lines.length; index++) {
      if (/^(---|\.\.\.)\s*$/.test(lines[index])) {
        addUnit(first, index + 1, [rawBlock(context, [first, index + 1])]);
        offset = index + 1;
        break;
      }
      if (isBlank(lines[index])) break;
    }
  }
  const rest = offset === 0 ? normalized : lines.slice(offset).join('').replace(/\r\n?/g, '\n');
  const tokens = markdownParser().parse(rest, {});
  // For the editor benchmark: the parse ends here, the conversion to blocks follows.
  performance.mark('quivet:editor:parse');
  // Token lines count from the start of `rest`.
  const shifted = offset === 0 ? context : { ...context, source: { lines: lines.slice(offset) } };
  let covered = offset;
  for (let index = 0; index < tokens.length; index++) {
    const token = tokens[index];
    if (token.nesting === -1) continue;
    const end = closing(tokens, index);
    const map: [number, number] = token.map ? [token.map[0] + offset, token.map[1] + offset] : [covered, covered];
    addGap(covered, map[0]);
    covered = Math.max(covered, map[0]);
    if (token.type === 'bullet_list_open' || token.type === 'ordered_list_open') {
      // Every item of a list is a unit of its own, so that an edit rewrites one item only.
      for (let item = index + 1; item < end; item++) {
        if (tokens[item].type !== 'list_item_open') continue;
        const itemClose = closing(tokens, item);
        const itemMap = tokens[item].map!;
        const made = [listItem(tokens, item, itemClose, shifted, token.type === 'ordered_list_open')];
        addGap(covered, itemMap[0] + offset);
        addUnit(itemMap[0] + offset, itemMap[1] + offset, made);
        covered = Math.max(covered, itemMap[1] + offset);
        item = itemClose;
      }
    } else {
      addUnit(map[0], map[1], readOne(tokens, index, end, shifted));
    }
    covered = Math.max(covered, map[1]);
    index = end;
  }
  addGap(covered, lines.length);

  const separators: string[] = [];
  for (let index = 0; index < units.length; index++) {
    const next = index + 1 < units.length ? units[index + 1].start : lines.length;
    separators.push(units[index].ending + lines.slice(units[index].end, next).join(''));
  }
  const leading = lines.slice(0, units[0]?.start ?? lines.length).join('');
  return { blocks, units: units.map(({ text, blockCount }) => ({ text, blockCount })), separators, leading, hints };
}

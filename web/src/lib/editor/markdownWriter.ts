// Editor blocks to Markdown, for the blocks the user changed (untouched ones are written from
// their source). Text is escaped so that what was typed reads back as the same text, a line
// break inside a block stays a plain line break, and a block keeps the marker, fence or heading
// style it was read with. Block kinds without a writer here fall back to the library's writer.
import type { BlockLike } from './blocknoteEmpty';
import { EMPTY_PARAGRAPH_MARKER } from './blocknoteEmpty';
import { normalizeReference } from 'markdown-it/lib/common/utils.mjs';
import { escapeAttribute } from './imageMarkdown';
import type { BlockHints } from './markdownReader';

type InlineNode = Record<string, unknown>;
type Styles = Record<string, unknown>;

export interface WriteContext {
  hints: Map<string, BlockHints>;
  /** The library's writer for one block, for kinds this module has no writer for. */
  fallback: (block: BlockLike) => string;
  /** The bullet the note's lists use ("-" when it has none), for a new bullet item. */
  bullet?: string;
  /** The note's link reference definitions by normalised label, for links written as references. */
  references?: References;
}

export type References = Record<string, unknown>;

/**
 * Whether the note defines the text of a link as a label for its address, so that the link is
 * written as a shortcut reference ("[text]"), as notes that define their links write them: a
 * link carried into a new block (the second half of a split paragraph) keeps that form, and the
 * definition's title with it.
 */
function isShortcut(text: string, href: string, references: References | undefined): boolean {
  if (!references || text.trim() === '' || /[[\]\\]/.test(text)) return false;
  return (references[normalizeReference(text)] as { href?: string } | undefined)?.href === href;
}

// An absolute address that a link showing it as its text is written as, in a note's own forms ("<address>").
const AUTOLINK = /^[A-Za-z][A-Za-z0-9+.-]{1,31}:[^\s<>\x00-\x20]*$/;

// ---- text -----------------------------------------------------------------------------------

const PUNCTUATION = /[!-/:-@[-`{-~]/;

/** Escapes typed text so that the reader gives back exactly this text. */
export function escapeText(value: string, atLineStart: boolean, inTable = false): string {
  let out = '';
  for (let index = 0; index < value.length; index++) {
    const char = value[index];
    const previous = index > 0 ? value[index - 1] : atLineStart ? '\n' : 'x';
    const next = value[index + 1] ?? '';
    switch (char) {
      case '\\':
        out += next === '' || next === '\n' || PUNCTUATION.test(next) ? '\\\\' : '\\';
        break;
      case '*':
        // An asterisk between spaces neither opens nor closes emphasis.
        out += /\s/.test(previous) && /\s/.test(next) ? '*' : '\\*';
        break;
      case '`':
      case '[':
      case ']':
        out += `\\${char}`;
        break;
      case '_':
        // Inside a word an underscore never emphasises.
        out +=
          (/[\p{L}\p{N}]/u.test(previous) && /[\p{L}\p{N}]/u.test(next)) || (/\s/.test(previous) && /\s/.test(next))
            ? '_'
            : '\\_';
        break;
      case '~':
        out += next === '~' || previous === '~' ? '\\~' : '~';
        break;
      case '<':
        out += /[A-Za-z/!?]/.test(next) ? '\\<' : '<';
        break;
      case '&':
        out += /^&(#\d+|#[xX][0-9a-fA-F]+|[A-Za-z][A-Za-z0-9]*);/.test(value.slice(index)) ? '\\&' : '&';
        break;
      case '|':
        out += inTable ? '\\|' : '|';
        break;
      case '$':
        // One dollar sign alone makes no inline math.
        out += value.indexOf('$') !== value.lastIndexOf('$') ? '\\$' : '$';
        break;
      default:
        out += char;
    }
  }
  // What would start a block at the start of a line is escaped there.
  return out
    .split('\n')
    .map((line, index) => (index === 0 && !atLineStart ? line : escapeLineStart(line)))
    .join('\n');
}

function escapeLineStart(line: string): string {
  const indent = /^[ \t]*/.exec(line)![0];
  const rest = line.slice(indent.length);
  // Leading white space would make an indented code block; it is written as a character reference.
  const lead = indent === '' ? '' : `&#${indent.charCodeAt(0)};${indent.slice(1)}`;
  let escaped = rest;
  if (/^#{1,6}(\s|$)/.test(rest)) escaped = `\\${rest}`;
  else if (/^[>+*-](\s|$)/.test(rest) || /^[=-]+\s*$/.test(rest)) escaped = `\\${rest}`;
  else if (/^\d{1,9}[.)](\s|$)/.test(rest)) escaped = rest.replace(/^(\d+)([.)])/, '$1\\$2');
  return lead + escaped;
}

function codeSpan(value: string): string {
  const longest = Math.max(0, ...(value.match(/`+/g) ?? []).map((run) => run.length));
  const fence = '`'.repeat(longest + 1);
  const pad = value.startsWith('`') || value.endsWith('`') || (/^ .* $/.test(value) && value.trim() !== '') ? ' ' : '';
  return `${fence}${pad}${value}${pad}${fence}`;
}

// The library's writer put an address with white space into the Markdown as it is, which no
// reader takes for an address again; such characters are percent-encoded.
export function encodeDestination(address: string): string {
  return address.replace(/[\s<>]/g, (character) => encodeURIComponent(character)).replace(/[()]/g, '\\$&');
}

const MARKS: Array<[string, string, string]> = [
  ['bold', '**', '**'],
  ['italic', '*', '*'],
  ['strike', '~~', '~~'],
  ['underline', '<u>', '</u>']
];

function activeMarks(styles: Styles | undefined): string[] {
  return MARKS.filter(([name]) => styles?.[name] === true).map(([name]) => name);
}

function closer(name: string): string {
  return MARKS.find(([mark]) => mark === name)![2];
}

function opener(name: string): string {
  return MARKS.find(([mark]) => mark === name)![1];
}

/** Inline nodes to Markdown; `atLineStart` tells whether the first character starts a line. */
export function writeInline(nodes: InlineNode[], atLineStart = true, inTable = false, references?: References): string {
  let out = '';
  // Where a shortcut reference link ends: one followed by "(" or "[" is written collapsed ("[text][]").
  const shortcuts: number[] = [];
  const open: string[] = [];
  let pendingSpace = '';
  const lineStart = () => out === '' ? atLineStart : out.endsWith('\n');
  const transition = (wanted: string[]) => {
    let keep = 0;
    while (keep < open.length && wanted.includes(open[keep])) keep++;
    while (open.length > keep) out += closer(open.pop()!);
    out += pendingSpace;
    pendingSpace = '';
    for (const name of wanted) {
      if (!open.includes(name)) {
        out += opener(name);
        open.push(name);
      }
    }
  };
  for (const node of nodes) {
    if (node.type === 'text') {
      const value = String(node.text ?? '');
      const styles = node.styles as Styles | undefined;
      const code = styles?.code === true;
      // Line breaks at the edges of code (a break the library folded into it) stay outside.
      const lead = /^\s*/.exec(value)![0].slice(0, code ? /^\n*/.exec(value)![0].length : undefined);
      const rest = value.slice(lead.length);
      const core = code ? rest.replace(/\n+$/, '') : rest.replace(/\s+$/, '');
      const trail = value.slice(lead.length + core.length);
      if (core === '') {
        // White space without a mark that is open ends that mark before it.
        const kept = open.filter((name) => activeMarks(styles).includes(name));
        if (kept.length < open.length) transition(kept);
        pendingSpace += value;
        continue;
      }
      if (lead) {
        transition(open.filter((name) => activeMarks(styles).includes(name)));
        out += lead;
      }
      transition(activeMarks(styles));
      out += code ? codeSpan(core) : escapeText(core, lineStart(), inTable);
      pendingSpace = trail;
    } else if (node.type === 'link') {
      transition([]);
      // White space at the edges of a link's text (a line break the library folded into it)
      // is written outside the link.
      const content = ((node.content as InlineNode[]) ?? []).map((child) => ({ ...child }));
      const first = content[0];
      const last = content[content.length - 1];
      let lead = '';
      let trail = '';
      if (last?.type === 'text') {
        trail = /\s*$/.exec(String(last.text))![0];
        last.text = String(last.text).slice(0, String(last.text).length - trail.length);
      }
      if (first?.type === 'text') {
        lead = /^\s*/.exec(String(first.text))![0];
        first.text = String(first.text).slice(lead.length);
      }
      out += pendingSpace + lead;
      pendingSpace = '';
      const href = String(node.href ?? '');
      const plain = content.every((child) => child.type === 'text' && !activeMarks(child.styles as Styles).length && (child.styles as Styles)?.code !== true);
      const text = content.map((child) => String(child.text ?? '')).join('');
      if (references && plain && text === href && AUTOLINK.test(href)) out += `<${href}>`;
      else {
        const inner = writeInline(content, false, inTable, references);
        if (plain && isShortcut(text, href, references)) {
          out += `[${inner}]`;
          shortcuts.push(out.length);
        } else out += `[${inner}](${encodeDestination(href)})`;
      }
      pendingSpace = trail;
    } else if (node.type === 'rawInline' || node.type === 'inlineImage') {
      const props = (node.props ?? {}) as Record<string, unknown>;
      // The source of a line break (trailing spaces, a backslash) ends the line: emphasis open
      // before it closes first, or its closing mark would follow white space and close nothing.
      if (props.kind === 'break') transition([]);
      out += pendingSpace;
      pendingSpace = '';
      if (typeof props.source === 'string' && props.source !== '') out += props.source;
      else if (node.type === 'inlineImage') out += `![${escapeText(String(props.alt ?? ''), false)}](${encodeDestination(String(props.url ?? ''))})`;
    }
  }
  transition([]);
  out += pendingSpace;
  for (const end of shortcuts.reverse()) if (/^[[(]/.test(out.slice(end))) out = `${out.slice(0, end)}[]${out.slice(end)}`;
  return inTable ? out.replace(/\n/g, '<br>') : out;
}

// ---- blocks ---------------------------------------------------------------------------------

function indentLines(text: string, width: number): string {
  const pad = ' '.repeat(width);
  return text
    .split('\n')
    .map((line) => (line === '' ? line : pad + line))
    .join('\n');
}

const LIST_TYPES = new Set(['bulletListItem', 'numberedListItem', 'checkListItem', 'toggleListItem']);
// A toggle item is written as a bullet item, and so continues a bullet list.
const listKind = (type: unknown) => (type === 'toggleListItem' ? 'bulletListItem' : String(type));

/** What goes between two written blocks when the source has no separator for them. */
export function defaultSeparator(previous: BlockLike | undefined, next: BlockLike | undefined): string {
  if (previous && next && LIST_TYPES.has(String(previous.type)) && listKind(previous.type) === listKind(next.type)) return '\n';
  return '\n\n';
}

/**
 * A new list item written after an item of the same kind takes its marker and the next number,
 * so that it continues that list.
 */
export function inheritListStyle(previous: BlockLike, block: BlockLike, hints: Map<string, BlockHints>): void {
  if (listKind(previous.type) !== listKind(block.type) || !LIST_TYPES.has(String(block.type)) || hints.has(String(block.id))) return;
  const before = hints.get(String(previous.id));
  if (!before) return;
  hints.set(String(block.id), {
    marker: before.marker,
    number: before.number === undefined ? undefined : before.number + 1
  });
}

function writeChildren(children: BlockLike[], context: WriteContext, width: number): string {
  let out = '';
  let previous: BlockLike | undefined;
  let number = 0;
  for (const child of children) {
    number = child.type === 'numberedListItem' && previous?.type === 'numberedListItem' ? number + 1 : 1;
    if (previous) inheritListStyle(previous, child, context.hints);
    const written = writeBlock(child, context, number);
    out += (previous ? defaultSeparator(previous, child) : '') + written;
    previous = child;
  }
  return indentLines(out, width);
}

function inlineOf(block: BlockLike): InlineNode[] {
  return Array.isArray(block.content) ? (block.content as InlineNode[]) : [];
}

type TableContent = { rows?: Array<{ cells?: unknown[] }> } | undefined;

function cellNodes(cell: unknown): InlineNode[] {
  return Array.isArray(cell) ? (cell as InlineNode[]) : (((cell as { content?: unknown })?.content as InlineNode[]) ?? []);
}

/**
 * The written text of each cell of a table, row by row, and the column alignments; a table
 * whose alignments and shape stay the same is patched cell by cell.
 */
export function tableCellTexts(block: BlockLike, references?: References): { cells: string[][]; alignments: string } {
  const content = block.content as TableContent;
  const rows = content?.rows ?? [];
  const first = (rows[0]?.cells ?? []) as Array<{ props?: { textAlignment?: string } }>;
  return {
    cells: rows.map((row) => (row.cells ?? []).map((cell) => writeInline(cellNodes(cell), false, true, references))),
    alignments: first.map((cell) => cell?.props?.textAlignment ?? 'left').join(',')
  };
}

function tableOf(block: BlockLike, references?: References): string {
  const content = block.content as TableContent;
  const rows = (content?.rows ?? []).map((row) => (row.cells ?? []).map((cell) => ` ${writeInline(cellNodes(cell), false, true, references)} `.replace(/^ $/, '  ')));
  if (rows.length === 0) return '';
  const width = Math.max(...rows.map((row) => row.length));
  const firstCells = (content?.rows?.[0]?.cells ?? []) as Array<{ props?: { textAlignment?: string } }>;
  const rule = Array.from({ length: width }, (_, column) => {
    const align = firstCells[column]?.props?.textAlignment;
    return align === 'center' ? ' :-: ' : align === 'right' ? ' --: ' : ' --- ';
  });
  const line = (cells: string[]) => `|${[...cells, ...Array(width - cells.length).fill('  ')].join('|')}|`;
  return [line(rows[0]), line(rule), ...rows.slice(1).map(line)].join('\n');
}

/** The text of a block holding plain text (code, raw source). */
function plainText(block: BlockLike): string {
  return typeof block.content === 'string' ? block.content : inlineOf(block).map((node) => String(node.text ?? '')).join('');
}

/** Code in a fence of the character and length it was read with, longer than any run inside it. */
function fenced(code: string, info: string, hints: BlockHints): string {
  const char = hints.fence?.startsWith('~') ? '~' : '`';
  const longest = Math.max(0, ...(code.match(char === '~' ? /^~{3,}/gm : /^`{3,}/gm) ?? []).map((run) => run.length));
  const fence = char.repeat(Math.max(3, hints.fence?.length ?? 3, longest + 1));
  return `${fence}${info}\n${code}${code === '' ? '' : '\n'}${fence}`;
}

/** One block and its children as Markdown, without a line end after it. */
export function writeBlock(block: BlockLike, context: WriteContext, number = 1): string {
  const hints = context.hints.get(String(block.id)) ?? {};
  const children = Array.isArray(block.children) ? block.children : [];
  const props = block.props ?? {};
  switch (block.type) {
    case 'paragraph': {
      const inline = writeInline(inlineOf(block), true, false, context.references);
      const own = inline === '' ? EMPTY_PARAGRAPH_MARKER : inline;
      // Children of a paragraph have no place in Markdown; they follow it.
      return children.length ? `${own}\n\n${writeChildren(children, context, 0)}` : own;
    }
    case 'heading': {
      const inline = writeInline(inlineOf(block), false, false, context.references).replace(/\n/g, ' ');
      const level = Math.min(6, Math.max(1, Number(props.level) || 1));
      const char = level === 1 ? '=' : '-';
      // The underline keeps its own length as the text changes: it is the user's, not the text's.
      const underline = hints.underline?.startsWith(char) ? hints.underline : char.repeat(Math.max(3, Math.min(inline.length, 80)));
      const own = hints.setext && level <= 2 && inline.trim() !== '' ? `${inline}\n${underline}` : `${'#'.repeat(level)}${inline ? ` ${inline}` : ''}`;
      return children.length ? `${own}\n\n${writeChildren(children, context, 0)}` : own;
    }
    // Markdown has no folding list: a toggle item is written as the bullet item it reads back as.
    case 'toggleListItem':
    case 'bulletListItem':
    case 'checkListItem':
    case 'numberedListItem': {
      let marker: string;
      if (block.type === 'numberedListItem') {
        const value = hints.number ?? (typeof props.start === 'number' ? props.start : number);
        marker = `${value}${hints.marker === ')' ? ')' : '.'}`;
      } else {
        marker = [hints.marker, context.bullet].find((bullet) => bullet && /^[-+*]$/.test(bullet)) ?? '-';
      }
      const width = marker.length + 1;
      const task = block.type === 'checkListItem' ? (props.checked ? '[x] ' : '[ ] ') : '';
      const inline = writeInline(inlineOf(block), task === '', false, context.references);
      const body = (task + inline).split('\n').join(`\n${' '.repeat(width)}`);
      let own = body === '' ? marker : `${marker} ${body}`;
      if (children.length) {
        const first = children[0];
        own += (LIST_TYPES.has(String(first.type)) ? '\n' : '\n\n') + writeChildren(children, context, width);
      }
      return own;
    }
    case 'quote': {
      const inline = writeInline(inlineOf(block), true, false, context.references);
      let own = inline.split('\n').map((line) => `> ${line}`.trimEnd()).join('\n');
      if (children.length) own += `\n>\n${writeChildren(children, context, 0).split('\n').map((line) => `> ${line}`.trimEnd()).join('\n')}`;
      return own;
    }
    case 'codeBlock': {
      const code = plainText(block);
      const language = String(props.language ?? '') || 'text';
      // A fence read without a language is labelled once its code changes, not before.
      const bare = hints.bareCode !== undefined && hints.bareCode === code && language === 'text';
      return fenced(code, bare ? '' : language, hints);
    }
    case 'mermaid':
      return fenced(String(props.code ?? ''), 'mermaid', hints);
    case 'divider':
      return hints.marker && /^[-*_]{3,}$/.test(hints.marker) ? hints.marker : '---';
    case 'table':
      return tableOf(block, context.references);
    case 'image': {
      const url = String(props.url ?? '');
      const name = String(props.name ?? '');
      const width = props.previewWidth;
      if (typeof width === 'number' && Number.isFinite(width) && width > 0) {
        const alt = name === '' ? '' : ` alt="${escapeAttribute(name)}"`;
        return `<img src="${escapeAttribute(url)}"${alt} width="${Math.round(width)}">`;
      }
      return `![${escapeText(name, false)}](${encodeDestination(url)})`;
    }
    case 'rawMarkdown':
      return plainText(block);
    default:
      return context.fallback(block).replace(/\n+$/, '');
  }
}

// Types, texts and draft rows of front-matter values: how a value is shown in the read view,
// which control edits it, and how the edited rows become a mapping again.
import yaml from 'js-yaml';
import { d, t } from '$lib/i18n';
import { expandedSize, isDateOnly, setOwn, type FrontmatterData } from './parse';

export type ValueType = 'string' | 'number' | 'date' | 'datetime' | 'boolean' | 'tags' | 'complex';

export const VALUE_TYPES: readonly Exclude<ValueType, 'complex'>[] = ['string', 'number', 'date', 'datetime', 'boolean', 'tags'];

export interface DraftRow {
  id: string;
  key: string;
  type: ValueType;
  valueStr: string;
  valueBool: boolean;
  valueTags: string[];
  tagDraft: string;
  originalValue?: unknown;
}

const DATE_TEXT = /^\d{4}-\d{2}-\d{2}$/;

export function inferValueType(value: unknown): ValueType {
  if (value === null || value === undefined) return 'string';
  if (typeof value === 'boolean') return 'boolean';
  if (typeof value === 'number') return 'number';
  if (value instanceof Date) return isDateOnly(value) ? 'date' : 'datetime';
  if (typeof value === 'string') return DATE_TEXT.test(value) ? 'date' : 'string';
  if (Array.isArray(value)) return value.every((item) => typeof item === 'string') ? 'tags' : 'complex';
  return 'complex';
}

export function scalarToString(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (value instanceof Date) {
    if (Number.isNaN(value.getTime())) return String(value);
    return isDateOnly(value) ? value.toISOString().slice(0, 10) : value.toISOString();
  }
  return String(value);
}

// A calendar date is shown in UTC, the zone it was read in; shown in the system's zone it would
// fall on the previous day west of Greenwich.
function formatDay(date: Date): string {
  return d(date, { day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' });
}

function formatDateTime(date: Date): string {
  return d(date, { day: 'numeric', month: 'long', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

function formatItem(item: unknown): string {
  if (item === null) return '—';
  if (typeof item === 'boolean') return item ? t('frontmatter.boolTrue') : t('frontmatter.boolFalse');
  return String(item);
}

export function formatValueForRead(value: unknown): string {
  if (value === null || value === undefined) return '—';
  if (typeof value === 'boolean') return formatItem(value);
  if (value instanceof Date) {
    if (Number.isNaN(value.getTime())) return String(value);
    return isDateOnly(value) ? formatDay(value) : formatDateTime(value);
  }
  if (Array.isArray(value)) {
    const simple = value.every((item) => item === null || ['string', 'number', 'boolean'].includes(typeof item));
    if (value.length > 8 || !simple) return t('frontmatter.complexValuePlaceholder');
    return value.map(formatItem).join(', ');
  }
  if (typeof value === 'object') return t('frontmatter.complexValuePlaceholder');
  if (typeof value === 'string' && DATE_TEXT.test(value)) {
    const date = new Date(`${value}T00:00:00.000Z`);
    if (!Number.isNaN(date.getTime()) && date.toISOString().startsWith(value)) return formatDay(date);
  }
  return String(value);
}

// ---- Datetime rows keep the stored ISO text; only the input shows and reads local time.

function pad(value: number, width = 2): string {
  return String(value).padStart(width, '0');
}

/** The value of a local date-and-time input for an ISO text; empty when it is no date. */
export function isoToLocalInput(iso: string): string {
  if (iso.trim() === '') return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const base = `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
  const seconds = date.getSeconds();
  const millis = date.getMilliseconds();
  if (millis) return `${base}:${pad(seconds)}.${pad(millis, 3)}`;
  return seconds ? `${base}:${pad(seconds)}` : base;
}

/** The ISO text for what the user typed into a local date-and-time input. */
export function localInputToIso(local: string): string {
  if (local === '') return '';
  const date = new Date(local);
  return Number.isNaN(date.getTime()) ? local : date.toISOString();
}

// ---- Draft rows.

export function createRowIdSource(): () => string {
  let counter = 0;
  return () => `fr-row-${++counter}`;
}

export function emptyRow(id: string): DraftRow {
  return { id, key: '', type: 'string', valueStr: '', valueBool: false, valueTags: [], tagDraft: '' };
}

export function rowsFromData(data: FrontmatterData, nextId: () => string): DraftRow[] {
  return Object.entries(data).map(([key, value]) => {
    const row = emptyRow(nextId());
    row.key = key;
    row.type = inferValueType(value);
    if (row.type === 'boolean') row.valueBool = value as boolean;
    else if (row.type === 'tags') row.valueTags = [...(value as string[])];
    else if (row.type === 'complex') row.originalValue = value;
    else row.valueStr = scalarToString(value);
    return row;
  });
}

function parseNumber(text: string): number | string {
  const value = Number(text);
  return text.trim() !== '' && Number.isFinite(value) ? value : text;
}

function parseDate(text: string): Date | string {
  const value = new Date(text);
  return Number.isNaN(value.getTime()) ? text : value;
}

/** A text row is read as YAML, so "true" is a boolean and "[a, b]" a list; broken YAML stays text. */
function parseText(text: string): unknown {
  let value: unknown;
  try {
    value = yaml.load(text);
  } catch {
    return text;
  }
  if (value === undefined) return '';
  // js-yaml reads a text of comments alone as null; only a written null stays null.
  if (value === null && text.split('\n').every((line) => /^\s*(#.*)?$/.test(line))) return '';
  if (typeof value === 'object' && value !== null && expandedSize(value) === Infinity) return text;
  return value;
}

function rowValue(row: DraftRow): unknown {
  switch (row.type) {
    case 'complex':
      return row.originalValue;
    case 'boolean':
      return row.valueBool;
    case 'tags':
      return [...row.valueTags];
    case 'number':
      return row.valueStr === '' ? '' : parseNumber(row.valueStr);
    case 'date':
    case 'datetime':
      return row.valueStr === '' ? '' : parseDate(row.valueStr);
    default:
      return row.valueStr === '' ? '' : parseText(row.valueStr);
  }
}

export function mappingFromRows(rows: readonly DraftRow[]): FrontmatterData {
  const mapping: FrontmatterData = {};
  for (const row of rows) {
    const key = row.key.trim();
    if (key === '') continue;
    setOwn(mapping, key, rowValue(row));
  }
  return mapping;
}

/** The row after a change of its type; the same row when the type does not change. */
export function withType(row: DraftRow, type: ValueType): DraftRow {
  if (row.type === type) return row;
  if (type === 'tags') {
    const tags = row.valueStr
      .split(',')
      .map((piece) => piece.trim())
      .filter((piece) => piece !== '');
    return { ...row, type, valueTags: tags, tagDraft: '' };
  }
  if (row.type === 'tags') return { ...row, type, valueStr: row.valueTags.join(', ') };
  return { ...row, type };
}

/** Commits the tag being typed; an empty or already present tag only clears the input. */
export function commitTagDraft(row: DraftRow): { row: DraftRow; added: boolean } {
  const tag = row.tagDraft.trim();
  if (tag === '') return { row, added: false };
  if (row.valueTags.includes(tag)) return { row: { ...row, tagDraft: '' }, added: false };
  return { row: { ...row, valueTags: [...row.valueTags, tag], tagDraft: '' }, added: true };
}

export function removeTag(row: DraftRow, tag: string): DraftRow {
  return { ...row, valueTags: row.valueTags.filter((item) => item !== tag) };
}


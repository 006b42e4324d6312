// Reading and writing a note's YAML front matter with js-yaml's default schema.
import yaml from 'js-yaml';

export type FrontmatterData = Record<string, unknown>;

export type ParseResult = { ok: true; data: FrontmatterData } | { ok: false; error: string; raw: string };

export const NOT_A_MAPPING = 'Frontmatter must be a YAML mapping (key: value pairs) at the top level.';
export const TOO_LARGE = 'Frontmatter is too large once its aliases are expanded.';

/**
 * Aliases share one object in memory, but every consumer (serialising, copying, the read view)
 * walks them expanded: a few lines of nested aliases would otherwise freeze the page.
 */
export const MAX_EXPANDED_NODES = 100_000;

/** The number of nodes of a value with its aliases expanded, or Infinity past `limit` or on a cycle. */
export function expandedSize(value: unknown, limit = MAX_EXPANDED_NODES): number {
  const sizes = new Map<object, number>();
  const open = new Set<object>();
  const measure = (node: unknown): number => {
    if (typeof node !== 'object' || node === null || node instanceof Date) return 1;
    const known = sizes.get(node);
    if (known !== undefined) return known;
    if (open.has(node)) return Infinity;
    open.add(node);
    let total = 1;
    const children = Array.isArray(node) ? node : Object.values(node);
    for (const child of children) {
      total += measure(child);
      if (total > limit) break;
    }
    open.delete(node);
    if (total > limit) total = Infinity;
    sizes.set(node, total);
    return total;
  };
  return measure(value);
}

export function isPlainMapping(value: unknown): value is FrontmatterData {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

export function parseFrontmatter(text: string): ParseResult {
  if (text.trim() === '') return { ok: true, data: {} };
  let value: unknown;
  try {
    value = yaml.load(text);
  } catch (failure) {
    return { ok: false, error: failure instanceof Error ? failure.message : String(failure), raw: text };
  }
  if (value === null || value === undefined) return { ok: true, data: {} };
  if (!isPlainMapping(value)) return { ok: false, error: NOT_A_MAPPING, raw: text };
  if (expandedSize(value) === Infinity) return { ok: false, error: TOO_LARGE, raw: text };
  return { ok: true, data: value };
}

/** True for a date object at UTC midnight, which stands for a calendar date without time. */
export function isDateOnly(value: Date): boolean {
  return !Number.isNaN(value.getTime()) && value.toISOString().endsWith('T00:00:00.000Z');
}

// A calendar date is written back as it was read (2026-05-14), not as the midnight timestamp the
// reader turned it into, so that editing one field never rewrites the dates of the others.
// The typings lack the built-in type table that js-yaml exports.
const timestamp = (yaml as unknown as { types: { timestamp: yaml.Type } }).types.timestamp;
const DUMP_SCHEMA = yaml.DEFAULT_SCHEMA.extend({
  implicit: [
    new yaml.Type('tag:yaml.org,2002:timestamp', {
      kind: 'scalar',
      resolve: timestamp.resolve,
      construct: timestamp.construct,
      instanceOf: Date,
      represent: (value) => {
        const date = value as Date;
        return isDateOnly(date) ? date.toISOString().slice(0, 10) : date.toISOString();
      }
    })
  ]
});

export function serializeFrontmatter(data: FrontmatterData): string {
  return yaml.dump(data, { lineWidth: -1, noRefs: true, sortKeys: false, schema: DUMP_SCHEMA });
}

/** Sets a key as an own property, so that a key such as "__proto__" stays an ordinary key. */
export function setOwn(target: FrontmatterData, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

export function deepCopy<T>(value: T): T {
  if (value instanceof Date) return new Date(value.getTime()) as T;
  if (Array.isArray(value)) return value.map((item) => deepCopy(item)) as T;
  if (isPlainMapping(value)) {
    const copy: FrontmatterData = {};
    for (const [key, item] of Object.entries(value)) setOwn(copy, key, deepCopy(item));
    return copy as T;
  }
  return value;
}

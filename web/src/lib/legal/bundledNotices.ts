// The open-source notices, made by the build from what it actually bundles, so the list cannot
// drift from the code it describes: every package that a module of the interface's output comes
// from, and the native libraries the program links (listed by the CMake build, see
// packaging/notices.cmake). Runs at build time only.
//
// The interface imports `virtual:quivet/notices`; its text holds a marker that the build replaces,
// once every chunk is known, with the list. The same build writes notices.json (the list) and
// THIRD-PARTY-NOTICES.txt (every licence text) into QUIVET_NOTICES_OUT, which the program installs.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';
import type { OssNotice } from './notices';

export const NOTICES_MODULE = 'virtual:quivet/notices';
const RESOLVED_ID = '\0' + NOTICES_MODULE;
export const NOTICES_MARKER = '__QUIVET_BUNDLED_NOTICES__';

/** One package of the bundle or one native library, before rows are grouped. */
export interface NoticeSource {
  /** The package's own name (npm) or Debian package name. */
  id: string;
  version?: string;
  /** The row it belongs to. */
  display: string;
  license: string;
  sourceUrl?: string;
  /** Licence and copyright texts, for the notices file. */
  texts: { file: string; text: string }[];
}

/** Rows with these names come first, in this order (the rest follow by name, native last). */
const FAMILIES: [RegExp, string][] = [
  [/^@blocknote\//, 'BlockNote'],
  [/^svelte$/, 'Svelte'],
  [/^@sveltejs\/kit$/, 'SvelteKit'],
  [/^@codemirror\//, 'CodeMirror'],
  [/^(shiki|@shikijs\/.+)$/, 'Shiki'],
  [/^(mermaid|@mermaid-js\/.+)$/, 'Mermaid'],
  [/^js-yaml$/, 'js-yaml'],
  [/^fuzzysort$/, 'fuzzysort'],
  [/^tinykeys$/, 'tinykeys'],
  [/^@lezer\//, 'Lezer'],
  [/^@sentry(-internal)?\//, '@sentry/browser'],
  [/^@lucide\/svelte$/, '@lucide/svelte'],
  [/^semver$/, 'semver'],
  [/^@fontsource-variable\/geist$/, 'Geist'],
  [/^@fontsource-variable\/geist-mono$/, 'Geist Mono'],
  [/^dompurify$/, 'DOMPurify'],
  [/^prosemirror-/, 'ProseMirror'],
  [/^@tiptap\//, 'Tiptap'],
  [/^(yjs|@y\/.+)$/, 'Yjs'],
  [/^markdown-it$/, 'markdown-it']
];
const FAMILY_ORDER = FAMILIES.map(([, name]) => name);

export function displayName(packageName: string): string {
  return FAMILIES.find(([pattern]) => pattern.test(packageName))?.[1] ?? packageName;
}

/** Licences whose terms ask for the source to be offered: their rows link to it. */
const COPYLEFT = /\b(MPL|LGPL|GPL|EPL|CDDL)/i;

/** The folder of the package a module id comes from, or null for the application's own modules. */
export function packageFolder(moduleId: string): string | null {
  const id = moduleId.replace(/^\0/, '').replace(/[?#].*$/, '').replace(/\\/g, '/');
  const marker = '/node_modules/';
  const at = id.lastIndexOf(marker);
  if (at < 0) return null;
  const parts = id.slice(at + marker.length).split('/');
  const depth = parts[0].startsWith('@') ? 2 : 1;
  if (parts.length <= depth) return null;
  return id.slice(0, at + marker.length) + parts.slice(0, depth).join('/');
}

/** The licence of a package.json: an SPDX expression, the older object or list forms, or none. */
export function licenseOf(manifest: Record<string, unknown>): string | null {
  const one = (value: unknown): string | null => {
    if (typeof value === 'string' && value.trim() !== '') return value.trim();
    if (value && typeof value === 'object' && typeof (value as { type?: unknown }).type === 'string') {
      return (value as { type: string }).type;
    }
    return null;
  };
  const direct = one(manifest.license);
  if (direct) return direct;
  if (Array.isArray(manifest.licenses)) {
    const all = manifest.licenses.map(one).filter((item): item is string => item !== null);
    if (all.length === 1) return all[0];
    if (all.length > 1) return `(${all.join(' OR ')})`;
  }
  return null;
}

/** An https address of a package's source from its `repository` field, when it gives one. */
export function httpsSource(repository: unknown): string | undefined {
  const given: unknown = typeof repository === 'string' ? repository : (repository as { url?: unknown } | null)?.url;
  if (typeof given !== 'string') return undefined;
  let url = given.trim();
  if (/^[\w.-]+\/[\w.-]+$/.test(url)) url = `https://github.com/${url}`;
  url = url
    .replace(/^github:/, 'https://github.com/')
    .replace(/^git\+/, '')
    .replace(/^git@github\.com:/, 'https://github.com/')
    .replace(/^(git|ssh):\/\/(git@)?/, 'https://')
    .replace(/\.git$/, '');
  return url.startsWith('https://') ? url : undefined;
}

const LICENSE_FILE = /^(licen[cs]e|copying|notice)([.-].*)?$/i;

function licenseTexts(folder: string): { file: string; text: string }[] {
  let names: string[];
  try {
    names = readdirSync(folder);
  } catch {
    return [];
  }
  return names
    .filter((name) => LICENSE_FILE.test(name))
    .sort()
    .map((name) => ({ file: name, text: readFileSync(path.join(folder, name), 'utf8') }));
}

/** A package that names no licence in its manifest but ships the MIT text is under MIT. */
function licenseFromText(texts: { text: string }[]): string | null {
  return texts.some(({ text }) => text.includes('Permission is hereby granted, free of charge')) ? 'MIT' : null;
}

/** The packages the given modules come from, one entry per package folder. */
export function packageSources(moduleIds: Iterable<string>): NoticeSource[] {
  const folders = new Set<string>();
  for (const id of moduleIds) {
    const folder = packageFolder(id);
    if (folder) folders.add(folder);
  }
  const sources: NoticeSource[] = [];
  for (const folder of [...folders].sort()) {
    const manifestPath = path.join(folder, 'package.json');
    if (!existsSync(manifestPath)) continue;
    const manifest = JSON.parse(readFileSync(manifestPath, 'utf8')) as Record<string, unknown>;
    const name = typeof manifest.name === 'string' ? manifest.name : path.basename(folder);
    const texts = licenseTexts(folder);
    const license = licenseOf(manifest) ?? licenseFromText(texts) ?? 'NOASSERTION';
    sources.push({
      id: name,
      version: typeof manifest.version === 'string' ? manifest.version : undefined,
      display: displayName(name),
      license,
      sourceUrl: COPYLEFT.test(license) ? httpsSource(manifest.repository) : undefined,
      texts
    });
  }
  return sources;
}

const FREE_FORM_LICENSES: [RegExp, string][] = [
  [/GNU\s+(Lesser|Library)\s+General\s+Public\s+License|GNU\s+General\s+Lesser\s+Public/i, 'LGPL'],
  [/Mozilla\s+Public\s+License/i, 'MPL'],
  [/Permission is hereby granted, free of charge/i, 'MIT'],
  [/Permission to use, copy, modify, distribute, and sell/i, 'HPND']
];

/** What a Debian copyright file says of its package, when it is in the machine-readable form. */
export function parseDebianCopyright(text: string): { upstreamName?: string; source?: string; license?: string } {
  const paragraphs = text.replace(/\r/g, '').split(/\n\s*\n/);
  const field = (paragraph: string, name: string): string | undefined => {
    const match = new RegExp(`^${name}:[ \\t]*(.*)$`, 'mi').exec(paragraph);
    return match?.[1].trim() || undefined;
  };
  const result: { upstreamName?: string; source?: string; license?: string } = {};
  if (!/^Format:/m.test(paragraphs[0] ?? '')) {
    // An older free-form file: name the licences its text quotes.
    const quoted = FREE_FORM_LICENSES.filter(([pattern]) => pattern.test(text)).map(([, name]) => name);
    if (quoted.length) result.license = quoted.join(' AND ');
    return result;
  }
  result.upstreamName = field(paragraphs[0], 'Upstream-Name');
  const source = field(paragraphs[0], 'Source');
  if (source?.startsWith('https://')) result.source = source.split(/\s/)[0];
  const files = paragraphs.filter((paragraph) => /^Files:/m.test(paragraph));
  const main = files.find((paragraph) => /^Files:.*(^|\s)\*(\s|$)/m.test(paragraph)) ?? files[0];
  if (main) result.license = field(main, 'License');
  // Copyleft parts elsewhere in the package (WebKit's LGPL code under a BSD "Files: *") are named too.
  const copyleft = files
    .map((paragraph) => field(paragraph, 'License'))
    .filter((license): license is string => !!license && COPYLEFT.test(license));
  const parts = new Set(copyleft.flatMap((license) => license.match(/\b(L?GPL|MPL|EPL|CDDL)-[\w.+]+/gi) ?? []));
  for (const part of [...parts]) if (result.license?.includes(part)) parts.delete(part);
  if (parts.size) {
    const list = [...parts].join(', ');
    result.license = result.license ? `${result.license} (parts: ${list})` : list;
  }
  return result;
}

/** The native libraries of the CMake build's list: [{package, copyright?}]. */
export function nativeSources(listPath: string): NoticeSource[] {
  const list = JSON.parse(readFileSync(listPath, 'utf8')) as { package: string; copyright?: string }[];
  return list.map(({ package: pkg, copyright }) => {
    const text = copyright && existsSync(copyright) ? readFileSync(copyright, 'utf8') : '';
    const parsed = parseDebianCopyright(text);
    const license = parsed.license ?? 'NOASSERTION';
    return {
      id: pkg,
      display: parsed.upstreamName ?? pkg,
      license,
      sourceUrl: COPYLEFT.test(license) ? parsed.source : undefined,
      texts: text ? [{ file: copyright!, text }] : []
    };
  });
}

/** The rows: one per display name, the named families first, then by name; native rows last. */
export function groupNotices(web: NoticeSource[], native: NoticeSource[]): OssNotice[] {
  const rows = (sources: NoticeSource[]) => {
    const byName = new Map<string, { licenses: string[]; sourceUrl?: string }>();
    for (const source of sources) {
      const row = byName.get(source.display) ?? { licenses: [] };
      if (!row.licenses.includes(source.license)) row.licenses.push(source.license);
      row.sourceUrl ??= source.sourceUrl;
      byName.set(source.display, row);
    }
    return [...byName].map(([name, row]): OssNotice => {
      const license = row.licenses.length === 1 ? row.licenses[0] : row.licenses.map((l) => `(${l})`).join(' AND ');
      return row.sourceUrl ? { name, license, sourceUrl: row.sourceUrl } : { name, license };
    });
  };
  const rank = (name: string) => {
    const at = FAMILY_ORDER.indexOf(name);
    return at < 0 ? FAMILY_ORDER.length : at;
  };
  const byRank = (a: OssNotice, b: OssNotice) =>
    rank(a.name) - rank(b.name) || a.name.localeCompare(b.name, 'en', { sensitivity: 'base' });
  const webRows = rows(web).sort(byRank);
  const taken = new Set(webRows.map((row) => row.name));
  // A native library named like a web package keeps both rows apart.
  const nativeRows = rows(native)
    .map((row) => (taken.has(row.name) ? { ...row, name: `${row.name} (native)` } : row))
    .sort(byRank);
  return [...webRows, ...nativeRows];
}

/** The notices file: every row's packages with their licence texts. */
export function noticesText(sources: NoticeSource[]): string {
  const lines = [
    'Quivet redistributes the following open-source components.',
    'Each is listed with its licence and the licence and copyright texts it ships.',
    ''
  ];
  for (const source of sources) {
    lines.push('='.repeat(78), `${source.id}${source.version ? ' ' + source.version : ''}: ${source.license}`);
    if (source.sourceUrl) lines.push(`Source: ${source.sourceUrl}`);
    for (const { file, text } of source.texts) lines.push('', `--- ${path.basename(file)}`, '', text.trimEnd());
    lines.push('');
  }
  return lines.join('\n') + '\n';
}

/** A JavaScript string literal of the text in ASCII, as the build's output is. */
function asciiLiteral(text: string): string {
  return JSON.stringify(text).replace(/[\u007f-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

/** The package folders that a style sheet's imports and url()s name by a bare package path,
 * found as Node finds a package: in node_modules of the sheet's folder or of a folder above.
 * Sheets it imports by a relative path are read too, as the style sheet compiler folds them in. */
export function cssPackages(css: string, sheetId: string, seen = new Set<string>()): string[] {
  const folders = new Set<string>();
  const sheet = sheetId.replace(/^\0/, '').replace(/\?.*$/, '');
  seen.add(sheet);
  const references = /@import\s+(?:url\(\s*)?['"]([^'"]+)['"]|url\(\s*['"]?([^'")\s]+)/g;
  for (const match of css.matchAll(references)) {
    const target = match[1] ?? match[2];
    if (/^[a-z][a-z0-9+.-]*:/i.test(target) || target.startsWith('/') || target.startsWith('#')) continue;
    if (target.startsWith('.')) {
      const imported = path.resolve(path.dirname(sheet), target);
      if (match[1] && !seen.has(imported) && existsSync(imported)) {
        for (const folder of cssPackages(readFileSync(imported, 'utf8'), imported, seen)) folders.add(folder);
      }
      continue;
    }
    const name = target.split('/').slice(0, target.startsWith('@') ? 2 : 1).join('/');
    for (let dir = path.dirname(sheet); ; dir = path.dirname(dir)) {
      const candidate = path.join(dir, 'node_modules', name);
      if (existsSync(path.join(candidate, 'package.json'))) {
        folders.add(candidate);
        break;
      }
      if (path.dirname(dir) === dir) break;
    }
  }
  return [...folders];
}

/** The router's environment module, which the interface's build writes only when it is used. */
const ENV_MODULE = '_app/env.js';

export function bundledNotices(): Plugin {
  let moduleIds: string[] = [];
  const cssImports = new Set<string>();
  let isServe = false;
  return {
    name: 'quivet-bundled-notices',
    // Before the style sheets are compiled, while their imports are still written out.
    enforce: 'pre',
    configResolved(config) {
      isServe = config.command === 'serve';
    },
    resolveId(id) {
      return id === NOTICES_MODULE ? RESOLVED_ID : null;
    },
    load(id) {
      if (id !== RESOLVED_ID) return null;
      // Outside a build (development server, tests) nothing is bundled, so there is nothing to list.
      if (isServe) return 'export const bundledNotices = [];';
      return `export const bundledNotices = JSON.parse(${JSON.stringify(NOTICES_MARKER)});`;
    },
    transform(code, id) {
      // Style sheets that a style sheet imports from packages are folded into it, so the graph
      // never names them (the fonts come in that way): the packages are found from the text.
      if (/\.(css|pcss|postcss)(\?|$)|[?&]lang\.css/.test(id)) {
        for (const folder of cssPackages(code, id)) cssImports.add(`${folder}/package.json`);
      }
      return null;
    },
    renderStart() {
      moduleIds = [...this.getModuleIds(), ...cssImports];
    },
    renderChunk(code, _chunk, _options, meta) {
      if (!code.includes(NOTICES_MARKER)) return null;
      // The packages of the modules that made it into the output, over every chunk of this build.
      const chunks = (meta as { chunks?: Record<string, { moduleIds?: string[]; modules?: object }> })?.chunks;
      const bundled = chunks
        ? Object.values(chunks).flatMap((chunk) => chunk.moduleIds ?? Object.keys(chunk.modules ?? {}))
        : moduleIds;
      // Style sheets and fonts are not in the script chunks: the graph's modules name them.
      const ids = [...bundled, ...moduleIds.filter((id) => /\.(css|woff2?)([?#]|$)|\/package\.json$/.test(id))];
      const web = packageSources(ids);
      const nativeList = process.env.QUIVET_NATIVE_NOTICES;
      const native = nativeList ? nativeSources(nativeList) : [];
      const rows = groupNotices(web, native);
      const outDir = process.env.QUIVET_NOTICES_OUT;
      const environment = (this as { environment?: { name?: string } }).environment?.name;
      if (outDir && environment !== 'ssr') {
        mkdirSync(outDir, { recursive: true });
        writeFileSync(path.join(outDir, 'notices.json'), JSON.stringify(rows, null, 2) + '\n');
        writeFileSync(path.join(outDir, 'THIRD-PARTY-NOTICES.txt'), noticesText([...web, ...native]));
      }
      const literal = asciiLiteral(JSON.stringify(rows));
      return code.replace(new RegExp(`(["'\`])${NOTICES_MARKER}\\1`, 'g'), () => literal);
    },
    generateBundle(_options, bundle) {
      const environment = (this as { environment?: { name?: string } }).environment?.name;
      if (environment === 'ssr' || bundle[ENV_MODULE]) return;
      // The router asks for it by name; the interface reads no public environment at run time.
      this.emitFile({ type: 'asset', fileName: ENV_MODULE, source: 'export const env={}\n' });
    }
  };
}

// The open-source components that the application redistributes, with their licences. Plain data,
// so that any surface can show it.

export type LicenseId =
  | 'MIT'
  | 'ISC'
  | 'Apache-2.0'
  | 'MPL-2.0'
  | 'BSD-3-Clause'
  | 'OFL-1.1'
  | 'Apache-2.0 OR MIT'
  | 'LGPL-2.1-or-later'
  | 'PLACEHOLDER';

export interface OssNotice {
  /** Shown as it is, never translated; also the list's key, so names are unique. */
  name: string;
  license: LicenseId;
  /** An https address of the component's source. */
  sourceUrl?: string;
  /** Catalogue key of a note shown under the name. */
  noteKey?: 'settings.advanced.ossNativePending';
}

export const ossNotices: readonly OssNotice[] = [
  { name: 'BlockNote', license: 'MPL-2.0', sourceUrl: 'https://github.com/TypeCellOS/BlockNote' },
  { name: 'Svelte', license: 'MIT' },
  { name: 'SvelteKit', license: 'MIT' },
  { name: 'CodeMirror', license: 'MIT' },
  { name: 'Lezer', license: 'MIT' },
  { name: 'ProseMirror', license: 'MIT' },
  { name: 'Tiptap', license: 'MIT' },
  { name: 'Yjs (@y/y)', license: 'MIT' },
  { name: 'js-yaml', license: 'MIT' },
  { name: 'markdown-it', license: 'MIT' },
  { name: 'fuzzysort', license: 'MIT' },
  { name: 'tinykeys', license: 'MIT' },
  { name: 'Geist, Geist Mono', license: 'OFL-1.1' },
  { name: '@lucide/svelte', license: 'ISC' },
  { name: 'GTK 3, WebKitGTK 4.1', license: 'LGPL-2.1-or-later' },
  {
    name: 'Boost, nlohmann/json, fmt, spdlog, libcurl, PCRE2, libsodium, Brotli, fontconfig',
    license: 'PLACEHOLDER',
    noteKey: 'settings.advanced.ossNativePending'
  }
];

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import {
  cssPackages,
  groupNotices,
  httpsSource,
  licenseOf,
  nativeSources,
  noticesText,
  packageFolder,
  packageSources,
  parseDebianCopyright
} from './bundledNotices';

const root = mkdtempSync(path.join(tmpdir(), 'quivet-notices-'));
afterAll(() => rmSync(root, { recursive: true, force: true }));

function pkg(folder: string, manifest: Record<string, unknown>, files: Record<string, string> = {}): string {
  const dir = path.join(root, folder);
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'package.json'), JSON.stringify(manifest));
  for (const [name, text] of Object.entries(files)) writeFileSync(path.join(dir, name), text);
  return dir;
}

describe('packageFolder', () => {
  it.each([
    ['/w/node_modules/semver/functions/parse.js', '/w/node_modules/semver'],
    ['/w/node_modules/@codemirror/view/dist/index.js?v=1', '/w/node_modules/@codemirror/view'],
    ['\0/w/node_modules/mermaid/dist/mermaid.core.mjs', '/w/node_modules/mermaid'],
    // A package's own copy of a dependency is that dependency, not the package.
    ['/w/node_modules/d3-sankey/node_modules/d3-array/src/index.js', '/w/node_modules/d3-sankey/node_modules/d3-array'],
    ['C:\\w\\node_modules\\tinykeys\\dist\\tinykeys.js', 'C:/w/node_modules/tinykeys'],
    ['/w/src/lib/legal/notices.ts', null],
    ['/w/node_modules/@scope', null],
    ['\0virtual:quivet/notices', null]
  ])('%s', (id, folder) => {
    expect(packageFolder(id)).toBe(folder);
  });
});

describe('licence and source of a package manifest', () => {
  it.each([
    [{ license: 'MIT' }, 'MIT'],
    [{ license: '(MPL-2.0 OR Apache-2.0)' }, '(MPL-2.0 OR Apache-2.0)'],
    [{ license: { type: 'ISC' } }, 'ISC'],
    [{ licenses: [{ type: 'MIT' }, { type: 'Apache-2.0' }] }, '(MIT OR Apache-2.0)'],
    [{ license: ' ' }, null],
    [{}, null]
  ])('licence of %j', (manifest, license) => {
    expect(licenseOf(manifest)).toBe(license);
  });

  it.each([
    [{ type: 'git', url: 'git+https://github.com/TypeCellOS/BlockNote.git' }, 'https://github.com/TypeCellOS/BlockNote'],
    ['github:cure53/DOMPurify', 'https://github.com/cure53/DOMPurify'],
    ['cure53/DOMPurify', 'https://github.com/cure53/DOMPurify'],
    ['git@github.com:owner/repo.git', 'https://github.com/owner/repo'],
    ['git://github.com/owner/repo.git', 'https://github.com/owner/repo'],
    ['http://example.com/repo', undefined],
    [undefined, undefined]
  ])('source of %j', (repository, url) => {
    expect(httpsSource(repository)).toBe(url);
  });
});

describe('Debian copyright files', () => {
  it('reads the upstream name, the https source and the licence of the files paragraph for *', () => {
    const text = [
      'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
      'Upstream-Name: webkitgtk',
      'Source: https://webkitgtk.org/releases/',
      '',
      'Files: Source/ThirdParty/*',
      'Copyright: others',
      'License: BSD-2-clause',
      '',
      'Files: *',
      'Copyright: 2009 Apple',
      'License: LGPL-2+ and BSD-2-clause',
      '',
      'License: LGPL-2+',
      ' text'
    ].join('\n');
    expect(parseDebianCopyright(text)).toEqual({
      upstreamName: 'webkitgtk',
      source: 'https://webkitgtk.org/releases/',
      license: 'LGPL-2+ and BSD-2-clause'
    });
  });

  it('names copyleft parts of a package whose main files are under another licence', () => {
    const text = 'Format: x\n\nFiles: *\nLicense: BSD-2-clause\n\nFiles: Source/WebCore/*\nLicense: LGPL-2+\n\nFiles: Source/JavaScriptCore/*\nLicense: LGPL-2+\n';
    expect(parseDebianCopyright(text).license).toBe('BSD-2-clause (parts: LGPL-2+)');
  });

  it('names the licences a free-form file quotes, and nothing when it quotes none', () => {
    const cairo = 'This is the Debian package of Cairo.\n\nunder either the GNU Lesser\nGeneral Public License (LGPL) or the Mozilla Public\nLicense';
    expect(parseDebianCopyright(cairo)).toEqual({ license: 'LGPL AND MPL' });
    expect(parseDebianCopyright('Copyright 2000 someone.')).toEqual({});
  });

  it('turns the build list into rows, copyleft ones linking their source, and keeps the copyright text', () => {
    const doc = path.join(root, 'doc');
    mkdirSync(doc, { recursive: true });
    writeFileSync(
      path.join(doc, 'webkit'),
      'Format: x\nUpstream-Name: webkitgtk\nSource: https://webkitgtk.org/\n\nFiles: *\nLicense: LGPL-2+\n'
    );
    writeFileSync(path.join(doc, 'fmt'), 'Format: x\nUpstream-Name: fmt\nSource: https://github.com/fmtlib/fmt\n\nFiles: *\nLicense: MIT\n');
    const list = path.join(root, 'native.json');
    writeFileSync(
      list,
      JSON.stringify([
        { package: 'libwebkit2gtk-4.1-0', copyright: path.join(doc, 'webkit') },
        { package: 'libjavascriptcoregtk-4.1-0', copyright: path.join(doc, 'webkit') },
        { package: 'libfmt9', copyright: path.join(doc, 'fmt') },
        { package: 'libgone.so.1' }
      ])
    );
    const native = nativeSources(list);
    expect(groupNotices([], native)).toEqual([
      { name: 'fmt', license: 'MIT' },
      { name: 'libgone.so.1', license: 'NOASSERTION' },
      { name: 'webkitgtk', license: 'LGPL-2+', sourceUrl: 'https://webkitgtk.org/' }
    ]);
    expect(noticesText(native)).toContain('libwebkit2gtk-4.1-0: LGPL-2+\nSource: https://webkitgtk.org/');
  });
});

describe('notices of the bundled packages', () => {
  const modules = path.join(root, 'app', 'node_modules');
  pkg('app/node_modules/@codemirror/view', { name: '@codemirror/view', version: '6.0.0', license: 'MIT' }, { LICENSE: 'MIT text view' });
  pkg('app/node_modules/@codemirror/state', { name: '@codemirror/state', version: '6.1.0', license: 'MIT' });
  pkg('app/node_modules/zed', { name: 'zed', license: 'BSD-2-Clause' });
  pkg('app/node_modules/khroma', { name: 'khroma' }, { license: 'Permission is hereby granted, free of charge, to any person' });
  pkg('app/node_modules/@blocknote/core', {
    name: '@blocknote/core',
    license: 'MPL-2.0',
    repository: { type: 'git', url: 'git+https://github.com/TypeCellOS/BlockNote.git' }
  });
  pkg('app/node_modules/semver', { name: 'semver', license: 'ISC' });
  pkg('app/node_modules/alpha', { name: 'alpha', license: 'MIT' });
  const ids = [
    `${modules}/zed/index.js`,
    `${modules}/@codemirror/view/dist/index.js`,
    `${modules}/@codemirror/view/dist/other.js`,
    `${modules}/@codemirror/state/dist/index.js`,
    `${modules}/khroma/dist/index.js`,
    `${modules}/semver/index.js`,
    `${modules}/@blocknote/core/dist/blocknote.js`,
    `${modules}/alpha/index.js`,
    `${root}/app/src/routes/+page.svelte`
  ];

  it('finds the packages a style sheet imports by package path, as Node would from its folder', () => {
    pkg('app/node_modules/@fontsource-variable/geist', { name: '@fontsource-variable/geist', license: 'OFL-1.1' });
    pkg('app/node_modules/@fontsource-variable/geist-mono', { name: '@fontsource-variable/geist-mono', license: 'OFL-1.1' });
    mkdirSync(`${root}/app/src/lib`, { recursive: true });
    writeFileSync(`${root}/app/src/lib/fonts.css`, "@import '@fontsource-variable/geist';\n@import './fonts.css';");
    const css = [
      "@import './fonts.css';",
      "@import './missing.css';",
      "@font-face { src: url('@fontsource-variable/geist-mono/files/mono.woff2') format('woff2'); }",
      '.a { background: url(data:image/png;base64,AAAA); } .b { background: url(image.png); }',
      "@import 'not-installed';"
    ].join('\n');
    expect(cssPackages(css, `${root}/app/src/lib/app.css?direct`)).toEqual([
      `${modules}/@fontsource-variable/geist`,
      `${modules}/@fontsource-variable/geist-mono`
    ]);
  });

  it('lists each package once with its licence and licence texts, the unnamed MIT one as MIT', () => {
    const sources = packageSources(ids);
    expect(sources.map((source) => [source.id, source.license])).toEqual([
      ['@blocknote/core', 'MPL-2.0'],
      ['@codemirror/state', 'MIT'],
      ['@codemirror/view', 'MIT'],
      ['alpha', 'MIT'],
      ['khroma', 'MIT'],
      ['semver', 'ISC'],
      ['zed', 'BSD-2-Clause']
    ]);
    expect(sources.find((source) => source.id === '@codemirror/view')?.texts).toEqual([{ file: 'LICENSE', text: 'MIT text view' }]);
  });

  it('groups families under one row, known rows first, the rest by name, native rows last', () => {
    const native = [{ id: 'libsemver', display: 'semver', license: 'LGPL-2+', texts: [] }];
    expect(groupNotices(packageSources(ids), native)).toEqual([
      { name: 'BlockNote', license: 'MPL-2.0', sourceUrl: 'https://github.com/TypeCellOS/BlockNote' },
      { name: 'CodeMirror', license: 'MIT' },
      { name: 'semver', license: 'ISC' },
      { name: 'alpha', license: 'MIT' },
      { name: 'khroma', license: 'MIT' },
      { name: 'zed', license: 'BSD-2-Clause' },
      // Names stay unique: the list is keyed by them.
      { name: 'semver (native)', license: 'LGPL-2+' }
    ]);
  });

  it('joins the different licences of one family', () => {
    const rows = groupNotices(
      [
        { id: 'd3-array', version: '1.2.4', display: 'd3-array', license: 'BSD-3-Clause', texts: [] },
        { id: 'd3-array', version: '3.2.4', display: 'd3-array', license: 'ISC', texts: [] }
      ],
      []
    );
    expect(rows).toEqual([{ name: 'd3-array', license: '(BSD-3-Clause) AND (ISC)' }]);
  });
});

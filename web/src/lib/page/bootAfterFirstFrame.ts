// Rewrites the start of a prerendered page so that the web view draws one frame (the themed,
// empty window) before the interface's modules are evaluated, and the launch screen in the next.
// The first frame of a web view is the dear one: it sets up the compositor, and on a software
// renderer with a cold shader cache (a first launch, a new profile) that costs hundreds of
// milliseconds on the compositor's thread. Drawn early, that set-up runs while the page's main
// thread evaluates the interface, instead of after it.
//
// SvelteKit starts the interface from an inline script in the body. Here the start runs from a
// module in the head: it waits for the first frame (or 100 ms, when the window draws none, as a
// hidden one does), then imports the entry modules and every module the page preloads, so the
// route's own dynamic imports settle at once and the launch screen is mounted in one task.
//
// The texts of the page's language (a module of their own, one per language) are imported with
// the modules too: the root layout waits for them before the first render, and asked for only
// once its module was evaluated, they came in after every other module.
//
// The interface's fonts are loaded beside the modules, and the launch screen is mounted once they
// are in. A web font still loading is drawn in the family list's next fonts, and each of those the
// web view looks up through fontconfig, once per weight and size: on the first layout that was
// some thirty lookups of several milliseconds each, a sixth of the start-up, for text that the
// next frame redraws in the web font anyway.

/** The element the interface is mounted in (app.html carries it around the page body). */
export const ROOT_ID = 'quivet-root';

/** The longest the start waits for the first frame. */
export const FIRST_FRAME_WAIT_MS = 100;

/** The longest the start waits for the fonts once the modules are in: a font that fails or stalls never holds it. */
export const FONT_WAIT_MS = 300;

// SvelteKit's start-up script (Kit 2): the global with the base path, then the two entries.
const KIT_BOOTSTRAP =
  /<script>\s*\{\s*(__sveltekit_[A-Za-z0-9_]+) = \{\s*base: (new URL\("[^"]*", location\)\.pathname\.slice\(0, -1\))\s*\};\s*const element = document\.currentScript\.parentElement;\s*Promise\.all\(\[\s*import\(("[^"\\]+")\),\s*import\(("[^"\\]+")\)\s*\]\)\.then\(\(\[kit, app\]\) => \{\s*kit\.start\(app, element\);\s*\}\);\s*\}\s*<\/script>/;

const MODULE_PRELOAD = /<link href="([^"\\]+)" rel="modulepreload">/g;

/**
 * The page with Kit's start-up script replaced by a module in the head that starts the interface
 * after the first frame. `texts` gives each language's texts module, as a path from the app's
 * root (`_app/...`). Throws when the page has no start-up script of the known form (a new Kit
 * version): the build stops rather than shipping a page that starts some other way.
 */
export function bootAfterFirstFrame(html: string, texts: Readonly<Record<string, string>> = {}): string {
  const found = KIT_BOOTSTRAP.exec(html);
  if (!found) throw new Error('bootAfterFirstFrame: SvelteKit start-up script not found in the page');
  const [bootstrap, globalName, base, start, app] = found;
  if (!html.includes(`id="${ROOT_ID}"`)) throw new Error(`bootAfterFirstFrame: the page has no #${ROOT_ID} element`);
  const entries = new Set([JSON.parse(start) as string, JSON.parse(app) as string]);
  const preloaded = [...html.matchAll(MODULE_PRELOAD)].map((match) => match[1]).filter((href) => !entries.has(href));
  // The base path must be set before any module is evaluated: a classic script runs at once.
  const global = `<script>${globalName} = { base: ${base} };</script>`;
  // Every family the style sheets declare, in the faces its plain text needs (the set's default
  // text is a space): those the launch screen draws. Asked for once the first frame has applied
  // the style sheets; they load from the program, in long before the modules are evaluated.
  const fonts =
    'const fonts = document.fonts ? Promise.all([...new Set(Array.from(document.fonts, (face) => face.family.replace(/^["\']|["\']$/g, "")))]' +
    '.map((family) => document.fonts.load(`1em "${family}"`).catch(() => null))) : null;';
  const fontsIn = `fonts && await Promise.race([fonts, new Promise((go) => setTimeout(go, ${FONT_WAIT_MS}))]);`;
  // A task after the frame's callbacks, so that the frame is drawn before the evaluation starts.
  const firstFrame =
    'await new Promise((go) => {' +
    `const late = setTimeout(go, ${FIRST_FRAME_WAIT_MS});` +
    'requestAnimationFrame(() => { clearTimeout(late); setTimeout(go, 0); });' +
    '});';
  const imports = [start, app, ...preloaded.map((href) => JSON.stringify(href))].map((href) => `import(${href})`);
  // Addressed as Kit addresses the entries from this page. A load that fails is the layout's to
  // report when it asks for the texts again; here it must not stop the start.
  const fromPage = (JSON.parse(start) as string).replace(/_app\/.*$/, '');
  const byLanguage = Object.fromEntries(Object.entries(texts).map(([language, file]) => [language, fromPage + file]));
  const language = Object.keys(byLanguage).length
    ? `const texts = Object.entries(${JSON.stringify(byLanguage)}).find(([language]) => language === document.documentElement.lang);`
    : '';
  if (language) imports.push('texts && import(texts[1]).catch(() => null)');
  const module =
    '<script type="module">' +
    firstFrame +
    language +
    fonts +
    `const [kit, app] = await Promise.all([${imports.join(', ')}]);` +
    fontsIn +
    `kit.start(app, document.getElementById(${JSON.stringify(ROOT_ID)}));` +
    '</script>';
  const withoutBootstrap = html.replace(bootstrap, '');
  // Before the style sheets: a classic script after a pending style sheet would wait for it.
  const firstLink = withoutBootstrap.search(/<link\b/);
  const headEnd = withoutBootstrap.indexOf('</head>');
  if (headEnd < 0) throw new Error('bootAfterFirstFrame: the page has no </head>');
  const at = firstLink >= 0 && firstLink < headEnd ? firstLink : headEnd;
  return withoutBootstrap.slice(0, at) + global + module + withoutBootstrap.slice(at);
}

const TEXTS_SOURCE = /^src\/lib\/i18n\/messages\/([a-z]+)\.ts$/;

/** Each language's texts module, as a client build's manifest names it; throws when one is missing. */
export function textsModules(manifest: Readonly<Record<string, { file?: string }>>): Record<string, string> {
  const found: Record<string, string> = {};
  for (const [source, chunk] of Object.entries(manifest)) {
    const language = TEXTS_SOURCE.exec(source)?.[1];
    if (language && chunk.file) found[language] = chunk.file;
  }
  if (!found.fr || !found.en) throw new Error('bootAfterFirstFrame: the client build names no texts module for each language');
  return found;
}

// Rewrites the start of a prerendered page so that its first frame is drawn only once the
// interface is mounted. SvelteKit starts the interface from an inline script that imports its
// entry modules dynamically, so the web view paints an empty window first and the screen in a
// later frame; on a software renderer each early frame costs hundreds of milliseconds. Here the
// same start runs from a render-blocking module in the head that imports every module the page
// preloads, so the entry modules, the route nodes and their chunks are evaluated before it runs,
// the route's own dynamic imports settle at once, and the mount lands before the first frame.
// A web view without render blocking runs the module as an ordinary deferred one.

/** The element the interface is mounted in (app.html carries it around the page body). */
export const ROOT_ID = 'quivet-root';

// SvelteKit's start-up script (Kit 2): the global with the base path, then the two entries.
const KIT_BOOTSTRAP =
  /<script>\s*\{\s*(__sveltekit_[A-Za-z0-9_]+) = \{\s*base: (new URL\("[^"]*", location\)\.pathname\.slice\(0, -1\))\s*\};\s*const element = document\.currentScript\.parentElement;\s*Promise\.all\(\[\s*import\(("[^"\\]+")\),\s*import\(("[^"\\]+")\)\s*\]\)\.then\(\(\[kit, app\]\) => \{\s*kit\.start\(app, element\);\s*\}\);\s*\}\s*<\/script>/;

const MODULE_PRELOAD = /<link href="([^"\\]+)" rel="modulepreload">/g;

/**
 * The page with Kit's start-up script replaced by a render-blocking module in the head. Throws
 * when the page has no start-up script of the known form (a new Kit version): the build stops
 * rather than shipping a page that paints its empty window first.
 */
export function renderBlockingBoot(html: string): string {
  const found = KIT_BOOTSTRAP.exec(html);
  if (!found) throw new Error('renderBlockingBoot: SvelteKit start-up script not found in the page');
  const [bootstrap, globalName, base, start, app] = found;
  if (!html.includes(`id="${ROOT_ID}"`)) throw new Error(`renderBlockingBoot: the page has no #${ROOT_ID} element`);
  const entries = new Set([JSON.parse(start) as string, JSON.parse(app) as string]);
  const preloaded = [...html.matchAll(MODULE_PRELOAD)].map((match) => match[1]).filter((href) => !entries.has(href));
  // The base path must be set before any module is evaluated: a classic script runs at once.
  const global = `<script>${globalName} = { base: ${base} };</script>`;
  const module =
    '<script type="module" blocking="render">' +
    `import * as kit from ${start};` +
    `import * as app from ${app};` +
    preloaded.map((href) => `import ${JSON.stringify(href)};`).join('') +
    `kit.start(app, document.getElementById(${JSON.stringify(ROOT_ID)}));` +
    '</script>';
  const withoutBootstrap = html.replace(bootstrap, '');
  // Before the style sheets: a classic script after a pending style sheet would wait for it.
  const firstLink = withoutBootstrap.search(/<link\b/);
  const headEnd = withoutBootstrap.indexOf('</head>');
  if (headEnd < 0) throw new Error('renderBlockingBoot: the page has no </head>');
  const at = firstLink >= 0 && firstLink < headEnd ? firstLink : headEnd;
  return withoutBootstrap.slice(0, at) + global + module + withoutBootstrap.slice(at);
}

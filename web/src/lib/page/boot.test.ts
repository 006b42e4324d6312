import { afterEach, describe, expect, it, vi } from 'vitest';
import { BOOT_STATE_ID, readBootState } from './bootState';
import { bootAfterFirstFrame, FIRST_FRAME_WAIT_MS, FONT_WAIT_MS, ROOT_ID, textsModules } from './bootAfterFirstFrame';

describe('the start-up state of the entry page', () => {
  const config = {
    version: 1,
    vaults: [{ id: 'a', name: 'Notes', path: '/n\u2028</script>', mode: 'edit', color: '#A78BFA' }],
    lastOpenedFile: null,
    settings: { autoSaveDelayMs: 1500, theme: 'system' },
    vaultStates: {}
  };

  afterEach(() => document.getElementById(BOOT_STATE_ID)?.remove());

  function carry(text: string, type = 'application/json') {
    const element = document.createElement('script');
    element.type = type;
    element.id = BOOT_STATE_ID;
    element.textContent = text;
    document.head.append(element);
  }

  it('reads the state as the native side escapes it', () => {
    // '<' and U+2028 arrive as escapes; JSON.parse gives the texts back.
    carry(
      '{"config":{"version":1,"vaults":[{"id":"a","name":"Notes","path":"/n\\u2028\\u003c/script>","mode":"edit",' +
        '"color":"#A78BFA"}],"lastOpenedFile":null,"settings":{"autoSaveDelayMs":1500,"theme":"system"},"vaultStates":{}},' +
        '"settings":{"version":9},"userThemes":[{"id":"x","json":"{}"},{"id":3}],"platform":"linux"}'
    );
    expect(readBootState()).toEqual({
      config,
      settings: { version: 9 },
      userThemes: [{ id: 'x', json: '{}' }],
      platform: 'linux'
    });
  });

  it.each([
    ['no element', null, undefined],
    ['an executable script', JSON.stringify({ config, settings: {} }), 'text/javascript'],
    ['text that is not JSON', '{"config"', undefined],
    ['an array', '[]', undefined],
    ['no settings', JSON.stringify({ config }), undefined],
    ['no vault list', JSON.stringify({ config: { ...config, vaults: null }, settings: {} }), undefined],
    ['a vault without a path', JSON.stringify({ config: { ...config, vaults: [{ id: 'a' }] }, settings: {} }), undefined],
    ['a malformed last file', JSON.stringify({ config: { ...config, lastOpenedFile: { vaultId: 1 } }, settings: {} }), undefined]
  ])('gives nothing for %s', (_case, text, type) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    if (text !== null) carry(text, type);
    expect(readBootState()).toBeNull();
  });

  it('counts a missing theme listing as no user themes, and a missing host system as unknown', () => {
    carry(JSON.stringify({ config, settings: {} }));
    expect(readBootState()).toMatchObject({ userThemes: [], platform: null });
  });
});

describe('the start of a prerendered page after its first frame', () => {
  // SvelteKit 2's output, as the prerender writes it.
  const page = `<!doctype html>
<html lang="fr">
  <head>
    <script>/* pre-paint */</script>
    <link href="./_app/immutable/entry/start.A.js" rel="modulepreload">
		<link href="./_app/immutable/chunks/B.js" rel="modulepreload">
		<link href="./_app/immutable/entry/app.C.js" rel="modulepreload">
		<link href="./_app/immutable/nodes/2.D.js" rel="modulepreload">
		<link href="./_app/immutable/assets/0.E.css" rel="stylesheet">
  </head>
  <body data-sveltekit-preload-data="off">
    <div id="${ROOT_ID}" style="display: contents">
			<script>
				{
					__sveltekit_1d6t3pt = {
						base: new URL(".", location).pathname.slice(0, -1)
					};

					const element = document.currentScript.parentElement;

					Promise.all([
						import("./_app/immutable/entry/start.A.js"),
						import("./_app/immutable/entry/app.C.js")
					]).then(([kit, app]) => {
						kit.start(app, element);
					});
				}
			</script>
		</div>
  </body>
</html>`;

  it('starts the interface from a module in the head that imports every preloaded module', () => {
    const out = bootAfterFirstFrame(page);
    expect(out).not.toContain('document.currentScript');
    const head = out.slice(0, out.indexOf('</head>'));
    expect(head).toContain(
      '<script>__sveltekit_1d6t3pt = { base: new URL(".", location).pathname.slice(0, -1) };</script><script type="module">'
    );
    expect(head).toContain(
      'await Promise.all([import("./_app/immutable/entry/start.A.js"), import("./_app/immutable/entry/app.C.js"), ' +
        'import("./_app/immutable/chunks/B.js"), import("./_app/immutable/nodes/2.D.js")]);'
    );
    expect(head).toContain(
      `kit.start(app, document.getElementById("${ROOT_ID}"));</script>` +
        '<link href="./_app/immutable/entry/start.A.js" rel="modulepreload">'
    );
    // The pre-paint scripts still run first; the style sheets stay after the start.
    expect(head.indexOf('pre-paint')).toBeLessThan(head.indexOf('type="module"'));
  });

  describe('waiting for the first frame', () => {
    // The module's body, run as a function with the page's globals and import() stubbed.
    function startModule(
      fonts?: { faces: Array<{ family: string }>; load: (font: string) => Promise<unknown> },
      texts?: { modules: Record<string, string>; lang: string; fails?: boolean }
    ) {
      const out = bootAfterFirstFrame(page, texts?.modules);
      const body = /<script type="module">([\s\S]*?)<\/script>/.exec(out)![1].replace(/\bimport\(/g, 'load(');
      const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor;
      const loaded: string[] = [];
      const start = vi.fn();
      const load = async (href: string) => {
        loaded.push(href);
        if (texts?.fails && href.includes('/texts-')) throw new Error('gone');
        return { start };
      };
      let frame: (() => void) | null = null;
      const raf = (callback: () => void) => {
        frame = callback;
        return 1;
      };
      const doc = {
        fonts: fonts && { load: fonts.load, [Symbol.iterator]: () => fonts.faces[Symbol.iterator]() },
        getElementById: () => null,
        documentElement: { lang: texts?.lang }
      };
      const done = new AsyncFunction('load', 'requestAnimationFrame', 'document', body)(load, raf, doc) as Promise<void>;
      return { loaded, start, done, drawFrame: () => frame?.() };
    }

    afterEach(() => vi.useRealTimers());

    it('evaluates nothing until a task after the first frame', async () => {
      vi.useFakeTimers();
      const run = startModule();
      await vi.advanceTimersByTimeAsync(FIRST_FRAME_WAIT_MS / 2);
      expect(run.loaded).toEqual([]);
      run.drawFrame();
      await Promise.resolve();
      // Still inside the frame: the evaluation would hold up its drawing.
      expect(run.loaded).toEqual([]);
      await vi.advanceTimersByTimeAsync(0);
      await run.done;
      expect(run.loaded).toHaveLength(4);
      expect(run.start).toHaveBeenCalledTimes(1);
      // The late start does not run a second time.
      await vi.advanceTimersByTimeAsync(FIRST_FRAME_WAIT_MS);
      expect(run.start).toHaveBeenCalledTimes(1);
    });

    it('loads the plain-text faces of every declared family beside the modules, and starts once they are in', async () => {
      vi.useFakeTimers();
      const loading: Array<() => void> = [];
      const load = vi.fn(() => new Promise<void>((go) => loading.push(go)));
      // The set lists a family once per face (one per character range), quoted or not.
      const run = startModule({ faces: [{ family: '"Geist Variable"' }, { family: 'Geist Variable' }, { family: "'Geist'" }], load });
      expect(load).not.toHaveBeenCalled();
      run.drawFrame();
      await vi.advanceTimersByTimeAsync(0);
      expect(load.mock.calls).toEqual([['1em "Geist Variable"'], ['1em "Geist"']]);
      expect(run.loaded).toHaveLength(4);
      expect(run.start).not.toHaveBeenCalled();
      for (const loaded of loading) loaded();
      await run.done;
      expect(run.start).toHaveBeenCalledTimes(1);
    });

    it('starts without a font that fails or never loads', async () => {
      vi.useFakeTimers();
      const load = vi.fn((font: string) => (font.includes('Mono') ? Promise.reject(new Error('bad font')) : new Promise(() => {})));
      const run = startModule({ faces: [{ family: 'Geist Mono' }, { family: 'Geist' }], load });
      run.drawFrame();
      await vi.advanceTimersByTimeAsync(FONT_WAIT_MS - 1);
      expect(run.start).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      await run.done;
      expect(run.start).toHaveBeenCalledTimes(1);
    });

    it.each([
      // the page's language, whether its texts fail to load, the texts module imported
      ['en', false, ['./_app/immutable/chunks/texts-en.js']],
      ['fr', true, ['./_app/immutable/chunks/texts-fr.js']],
      ['de', false, []]
    ])("imports the texts of the page's language (%s) beside the modules, and starts even if they fail (%s)", async (lang, fails, imported) => {
      const modules = { fr: '_app/immutable/chunks/texts-fr.js', en: '_app/immutable/chunks/texts-en.js' };
      const run = startModule(undefined, { modules, lang, fails });
      run.drawFrame();
      await run.done;
      expect(run.loaded.filter((href) => href.includes('/texts-'))).toEqual(imported);
      expect(run.loaded).toHaveLength(4 + imported.length);
      expect(run.start).toHaveBeenCalledTimes(1);
    });

    it('starts anyway when no frame comes (a hidden window)', async () => {
      vi.useFakeTimers();
      const run = startModule();
      await vi.advanceTimersByTimeAsync(FIRST_FRAME_WAIT_MS - 1);
      expect(run.loaded).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      await run.done;
      expect(run.start).toHaveBeenCalledTimes(1);
    });
  });

  it("finds each language's texts module in the client build's manifest, and stops the build without one", () => {
    const manifest = {
      'src/lib/i18n/messages/fr.ts': { file: '_app/immutable/chunks/F.js' },
      'src/lib/i18n/messages/en.ts': { file: '_app/immutable/chunks/E.js' },
      'src/lib/i18n/lookup.ts': { file: '_app/immutable/chunks/L.js' }
    };
    expect(textsModules(manifest)).toEqual({ fr: '_app/immutable/chunks/F.js', en: '_app/immutable/chunks/E.js' });
    expect(() => textsModules({ 'src/lib/i18n/messages/fr.ts': manifest['src/lib/i18n/messages/fr.ts'] })).toThrow(/texts module/);
  });

  it('stops the build when the page is not of the known form', () => {
    expect(() => bootAfterFirstFrame(page.replace('kit.start(app, element)', 'kit.start(app, element, {})'))).toThrow(
      /start-up script not found/
    );
    expect(() => bootAfterFirstFrame(page.replace(`id="${ROOT_ID}" `, ''))).toThrow(/#quivet-root/);
  });
});

describe('the first screen drawn', () => {
  it('lets the theme animate again', async () => {
    vi.resetModules();
    const { releaseAfterFirstScreenWork } = await import('$lib/stores/firstScreen');
    document.documentElement.setAttribute('data-starting', '');
    releaseAfterFirstScreenWork();
    expect(document.documentElement.hasAttribute('data-starting')).toBe(false);
  });
});

// Code-block colouring that follows the edit. The library's highlighter walks every node of the
// note on each change to find its code blocks, so in a long note every keystroke paid for the
// whole document; here a change re-colours only the code blocks it touched, and the rest of
// the colouring moves with the text. A change touching much code at once (the rest of a long
// note added, a large paste) colours a screenful at once and the rest when it is near the view,
// while the page is idle: colouring two thousand blocks held the page for seconds, and colouring
// them all in the background slowed the typing of whoever was writing meanwhile.
import { createExtension } from '@blocknote/core';
import type { Node as PmNode } from 'prosemirror-model';
import { Plugin, PluginKey, type EditorState } from 'prosemirror-state';
import { DecorationSet, type Decoration, type EditorView } from 'prosemirror-view';
import { createParser } from 'prosemirror-highlight/shiki';
import { COLOUR_CODE_WHEN_SHOWN } from './colourLater';
import { touchedRanges } from './touchedRanges';

/** What the colouring needs of a Shiki highlighter. */
export interface CodeHighlighter {
  codeToTokens: unknown;
  getLoadedLanguages(): string[];
  getLoadedThemes(): string[];
  loadLanguage(...languages: never[]): Promise<unknown>;
}

export interface CodeHighlightingOptions {
  /** The node type whose text is coloured. */
  nodeType: string;
  /** The grammar for a block, or undefined for text shown plain. */
  language(node: PmNode): string | undefined;
  createHighlighter(): Promise<CodeHighlighter>;
}

interface ColouringState {
  decorations: DecorationSet;
  /** Highlighter or grammar loads some block waits for; a load that ends colours again. */
  waiting: Array<Promise<unknown>>;
  /** Starts of the code blocks still to colour, in document order. */
  pending: readonly number[];
}

const RECOLOUR = 'quivet:recolour-code';
/** Carries the document range near the view when the page colours pending blocks while idle. */
const COLOUR_PENDING = 'quivet:colour-pending-code';
/** Code coloured within the change that touched it; the block typed in always is. */
const COLOUR_NOW_CHARS = 16_000;
const COLOUR_NOW_BLOCKS = 40;
/** Work per idle step on pending blocks. */
const IDLE_STEP_MS = 12;
/** How far around the shown range pending blocks are coloured, in document positions. */
const NEAR_VIEW = 8_000;

const now = () => performance.now();

/** The extension to list among the code block's: one plugin per editor. */
export function CodeHighlightingExtension(options: CodeHighlightingOptions) {
  // One highlighter for every editor of this schema; the grammars it fails to load are shown plain.
  let highlighter: CodeHighlighter | null = null;
  let loading: Promise<unknown> | null = null;
  let parser: ReturnType<typeof createParser> | null = null;
  let unavailable = false;
  const refused = new Set<string>();

  const colour = (node: PmNode, pos: number): Decoration[] | Promise<unknown> => {
    const language = options.language(node);
    if (!language || unavailable || refused.has(language)) return [];
    if (!highlighter) {
      // A highlighter that cannot load leaves every block plain; the code stays editable.
      loading ??= options.createHighlighter().then(
        (loaded) => {
          highlighter = loaded;
        },
        (failure) => {
          unavailable = true;
          console.error('[Editor] the code highlighter could not be loaded', failure);
        }
      );
      return loading;
    }
    if (!highlighter.getLoadedLanguages().includes(language)) {
      return highlighter.loadLanguage(language as never).catch(() => {
        refused.add(language);
      });
    }
    parser ??= createParser(highlighter as never, themes(highlighter));
    return parser({ content: node.textContent, language, pos, size: node.nodeSize });
  };

  /**
   * Colours the code blocks starting at `starts` in order while `more(chars coloured so far)`
   * holds (the first is always coloured) and returns the positions it did not reach.
   */
  const colourSome = (
    doc: PmNode,
    decorations: DecorationSet,
    starts: readonly number[],
    waiting: Array<Promise<unknown>>,
    more: (blocks: number, chars: number) => boolean
  ) => {
    // Gathered and applied once: each change of the set walks the note's top-level blocks.
    const old: Decoration[] = [];
    const found: Decoration[] = [];
    let chars = 0;
    let index = 0;
    for (; index < starts.length; index++) {
      if (index > 0 && !more(index, chars)) break;
      const pos = starts[index];
      const node = doc.nodeAt(pos);
      if (!node || node.type.name !== options.nodeType) continue;
      old.push(...decorations.find(pos, pos + node.nodeSize));
      const result = colour(node, pos);
      if (result instanceof Promise) waiting.push(result);
      else found.push(...result);
      chars += node.content.size;
    }
    if (old.length > 0) decorations = decorations.remove(old);
    if (found.length > 0) decorations = decorations.add(doc, found);
    return { decorations, rest: starts.slice(index) };
  };

  const withinNowBudget = (blocks: number, chars: number) => blocks < COLOUR_NOW_BLOCKS && chars < COLOUR_NOW_CHARS;

  const whole = (doc: PmNode): ColouringState => {
    const starts: number[] = [];
    doc.descendants((node, pos) => {
      if (node.type.name === options.nodeType) starts.push(pos);
      return node.type.name !== options.nodeType && !node.isTextblock;
    });
    const waiting: Array<Promise<unknown>> = [];
    const { decorations, rest } = colourSome(doc, DecorationSet.empty, starts, waiting, withinNowBudget);
    return { decorations, waiting, pending: rest };
  };

  /** Pending blocks near `range`, nearest the view first. */
  const nearView = (pending: readonly number[], range: { from: number; to: number }) =>
    pending
      .filter((pos) => pos >= range.from - NEAR_VIEW && pos <= range.to + NEAR_VIEW)
      .sort((a, b) => distance(a, range) - distance(b, range));

  const key = new PluginKey<ColouringState>('quivet-code-highlighting');
  const plugin = new Plugin<ColouringState>({
    key,
    state: {
      init: (_config, state: EditorState) => whole(state.doc),
      apply: (tr, previous) => {
        if (tr.getMeta(RECOLOUR)) return whole(tr.doc);
        const inView = tr.getMeta(COLOUR_PENDING) as { from: number; to: number } | undefined;
        if (!tr.docChanged && !inView) return previous;
        let decorations = tr.docChanged ? previous.decorations.map(tr.mapping, tr.doc) : previous.decorations;
        let pending = previous.pending;
        if (tr.docChanged && pending.length > 0) {
          const mapped: number[] = [];
          for (const pos of pending) {
            const result = tr.mapping.mapResult(pos, 1);
            if (!result.deleted) mapped.push(result.pos);
          }
          pending = mapped;
        }
        const waiting: Array<Promise<unknown>> = [];
        if (inView) {
          const started = now();
          const near = nearView(pending, inView);
          const done = colourSome(tr.doc, decorations, near, waiting, () => now() - started < IDLE_STEP_MS);
          const coloured = new Set(near.slice(0, near.length - done.rest.length));
          return { decorations: done.decorations, waiting, pending: pending.filter((pos) => !coloured.has(pos)) };
        }
        const touched: number[] = [];
        for (const [from, to] of touchedRanges(tr)) {
          const start = Math.max(0, Math.min(from, tr.doc.content.size));
          const end = Math.max(start, Math.min(to, tr.doc.content.size));
          tr.doc.nodesBetween(start, end, (node, pos) => {
            if (node.type.name !== options.nodeType) return !node.isTextblock;
            touched.push(pos);
            return false;
          });
        }
        if (touched.length === 0) return { decorations, waiting, pending };
        const later = tr.getMeta(COLOUR_CODE_WHEN_SHOWN) === true;
        const done = later ? { decorations, rest: touched } : colourSome(tr.doc, decorations, touched, waiting, withinNowBudget);
        decorations = done.decorations;
        if (done.rest.length > 0 || pending.length > 0) {
          const coloured = new Set(touched.slice(0, touched.length - done.rest.length));
          pending = [...new Set([...pending, ...done.rest])].filter((pos) => !coloured.has(pos)).sort((a, b) => a - b);
        }
        return { decorations, waiting, pending };
      }
    },
    view: (view) => {
      const seen = new Set<Promise<unknown>>();
      let recolourQueued = false;
      let idle: (() => void) | null = null;
      const watch = () => {
        const state = key.getState(view.state);
        for (const load of state?.waiting ?? []) {
          if (seen.has(load)) continue;
          seen.add(load);
          void load.then(() => {
            if (recolourQueued || view.isDestroyed) return;
            recolourQueued = true;
            // Loads finishing together colour the note once.
            queueMicrotask(() => {
              recolourQueued = false;
              if (!view.isDestroyed) view.dispatch(view.state.tr.setMeta(RECOLOUR, true).setMeta('addToHistory', false));
            });
          });
        }
        if (state && state.pending.length > 0) colourNearViewWhenIdle();
      };
      // Pending blocks are coloured as they come near the view; none near it, nothing is done.
      const colourNearViewWhenIdle = () => {
        if (idle) return;
        idle = whenIdle(() => {
          idle = null;
          const pending = key.getState(view.state)?.pending ?? [];
          if (view.isDestroyed || pending.length === 0) return;
          const range = shownRange(view);
          if (nearView(pending, range).length === 0) return;
          view.dispatch(view.state.tr.setMeta(COLOUR_PENDING, range).setMeta('addToHistory', false));
        });
      };
      const onScroll = () => {
        if ((key.getState(view.state)?.pending.length ?? 0) > 0) colourNearViewWhenIdle();
      };
      window.addEventListener('scroll', onScroll, { capture: true, passive: true });
      watch();
      return {
        update: watch,
        destroy: () => {
          window.removeEventListener('scroll', onScroll, { capture: true });
          idle?.();
          idle = null;
        }
      };
    },
    props: {
      decorations(state) {
        return key.getState(state)?.decorations;
      }
    }
  });
  return createExtension({ key: 'syntaxHighlighting', prosemirrorPlugins: [plugin] });
}

function distance(pos: number, range: { from: number; to: number }): number {
  return pos < range.from ? range.from - pos : pos > range.to ? pos - range.to : 0;
}

/** Runs `run` when the page is next idle; returns what cancels it. */
function whenIdle(run: () => void): () => void {
  if (typeof requestIdleCallback === 'function') {
    const handle = requestIdleCallback(run, { timeout: 1000 });
    return () => cancelIdleCallback(handle);
  }
  const timer = setTimeout(run, 50);
  return () => clearTimeout(timer);
}

/** The document range shown in the window, or the whole document where it cannot be measured. */
function shownRange(view: EditorView): { from: number; to: number } {
  const whole = { from: 0, to: view.state.doc.content.size };
  const box = view.dom.getBoundingClientRect();
  const top = Math.max(box.top, 0) + 1;
  const bottom = Math.min(box.bottom, window.innerHeight) - 1;
  if (bottom <= top || box.width <= 2) return whole;
  const left = box.left + Math.min(box.width / 2, 40);
  const from = view.posAtCoords({ left, top })?.pos;
  const to = view.posAtCoords({ left, top: bottom })?.pos;
  if (from === undefined || to === undefined) return whole;
  // From the start of the top-level block in view: a code block begun above the view is shown too.
  const $from = view.state.doc.resolve(from);
  return { from: $from.depth >= 2 ? $from.before(2) : from, to };
}

/** Both themes as colour variables when the highlighter has a light and a dark one. */
function themes(highlighter: CodeHighlighter) {
  const loaded = highlighter.getLoadedThemes();
  const light = loaded.find((name) => /light/i.test(name));
  const dark = loaded.find((name) => /dark/i.test(name));
  return light && dark ? { themes: { light, dark }, defaultColor: false as const } : undefined;
}

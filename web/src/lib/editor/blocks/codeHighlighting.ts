// Code-block colouring that follows the edit. The library's highlighter walks every node of the
// note on each change to find its code blocks, so in a long note every keystroke paid for the
// whole document; here a change re-colours only the code blocks it touched, and the rest of
// the colouring moves with the text.
import { createExtension } from '@blocknote/core';
import type { Node as PmNode } from 'prosemirror-model';
import { Plugin, PluginKey, type EditorState } from 'prosemirror-state';
import { DecorationSet, type Decoration } from 'prosemirror-view';
import { createParser } from 'prosemirror-highlight/shiki';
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
}

const RECOLOUR = 'quivet:recolour-code';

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

  const whole = (doc: PmNode): ColouringState => {
    const found: Decoration[] = [];
    const waiting: Array<Promise<unknown>> = [];
    doc.descendants((node, pos) => {
      if (node.type.name !== options.nodeType) return !node.isTextblock;
      const result = colour(node, pos);
      if (result instanceof Promise) waiting.push(result);
      else found.push(...result);
      return false;
    });
    return { decorations: DecorationSet.create(doc, found), waiting };
  };

  const key = new PluginKey<ColouringState>('quivet-code-highlighting');
  const plugin = new Plugin<ColouringState>({
    key,
    state: {
      init: (_config, state: EditorState) => whole(state.doc),
      apply: (tr, previous) => {
        if (tr.getMeta(RECOLOUR)) return whole(tr.doc);
        if (!tr.docChanged) return previous;
        let decorations = previous.decorations.map(tr.mapping, tr.doc);
        const waiting: Array<Promise<unknown>> = [];
        for (const [from, to] of touchedRanges(tr)) {
          const start = Math.max(0, Math.min(from, tr.doc.content.size));
          const end = Math.max(start, Math.min(to, tr.doc.content.size));
          tr.doc.nodesBetween(start, end, (node, pos) => {
            if (node.type.name !== options.nodeType) return !node.isTextblock;
            decorations = decorations.remove(decorations.find(pos, pos + node.nodeSize));
            const result = colour(node, pos);
            if (result instanceof Promise) waiting.push(result);
            else decorations = decorations.add(tr.doc, result);
            return false;
          });
        }
        return { decorations, waiting };
      }
    },
    view: (view) => {
      const seen = new Set<Promise<unknown>>();
      let recolourQueued = false;
      const watch = () => {
        for (const load of key.getState(view.state)?.waiting ?? []) {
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
      };
      watch();
      return { update: watch };
    },
    props: {
      decorations(state) {
        return key.getState(state)?.decorations;
      }
    }
  });
  return createExtension({ key: 'syntaxHighlighting', prosemirrorPlugins: [plugin] });
}

/** Both themes as colour variables when the highlighter has a light and a dark one. */
function themes(highlighter: CodeHighlighter) {
  const loaded = highlighter.getLoadedThemes();
  const light = loaded.find((name) => /light/i.test(name));
  const dark = loaded.find((name) => /dark/i.test(name));
  return light && dark ? { themes: { light, dark }, defaultColor: false as const } : undefined;
}

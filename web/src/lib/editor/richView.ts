// The rich view: one library editor mounted on an element, loaded from a note's body or from the
// blocks carried over from the previous editor, reporting every later change. This and the
// modules it loads are the only code that touches the block editor library.
import type { Locale } from '$lib/i18n';
import type { BlockLike } from './blocknoteEmpty';
import { blockText, normalizeHeadingText } from './headingText';
import { EditorMenus } from './menus/editorMenus.svelte';
import { imageHooks, RichImages, type NoteContext } from './images/richImages';
import type { ColorScheme } from './schema';
import { warmUpReader } from './markdownReader';
import { SourceModel, type TopNode } from './sourceModel';
import { COLOUR_CODE_WHEN_SHOWN } from './blocks/colourLater';
import { KNOWN_BLOCK_IDS, skipIdCheckOfKnownBlocks } from './knownIds';
import { ADDED_BELOW, FAR_BLOCKS_FROM, farBlocksPlugin, isFarBlock, keepFarBlocksOut, prepareFarBlockStyles, type FarBlocks } from './farBlocks';
import { scrollParent } from './scrollParent';
import { renderedRuns } from './find/renderedText';
import { AllSelection, EditorState, NodeSelection, Selection, TextSelection, type Transaction } from 'prosemirror-state';
import { markFirstScreen } from '$lib/stores/firstScreen';

type Library = typeof import('./library');
type LibraryEditor = ReturnType<Library['BlockNoteEditor']['create']>;

/**
 * The live document of a torn-down rich view, restored when it is re-created for a new language
 * or colour scheme: its body as written at teardown, read again the same way.
 */
// How long a carried view waits for the focus to be free and for being shown.
const FOCUS_WAIT_MS = 2000;

export interface CarryOver {
  body: string;
  locale: Locale;
  scheme: ColorScheme;
  cursorBlockId: string | null;
  scrollTop: number;
}

export interface RichViewOptions {
  element: HTMLElement;
  locale: Locale;
  scheme: ColorScheme;
  readonly: boolean;
  spellCheck: boolean;
  /** Called on every change after the document was loaded. */
  onEdit: () => void;
  /** Called for a link clicked with Cmd or Ctrl held. */
  onFollowLink?: (href: string) => void;
  /** Called with the selected text (empty for a caret) whenever the selection changes. */
  onSelectionChange?: (text: string) => void;
  /** Restores the carried scroll position one frame after loading. */
  restoreScroll?: (top: number) => void;
  /** The note shown, read when an image is shown or stored. */
  note?: NoteContext;
  /** The slash menu offers the library's own items untouched (the probe page). */
  libraryItemsOnly?: boolean;
  /** How much of a long note is in while the rest is added for Ctrl+End or Ctrl+A (0 to 1), then null. */
  onAddingRest?: (shown: number | null) => void;
}

export type RichViewSource = { body: string } | { carry: CarryOver };

let loading: Promise<Library> | null = null;

export function loadLibrary(): Promise<Library> {
  loading ??= import('./library').catch((failure) => {
    loading = null;
    throw failure;
  });
  return loading;
}

type Doc = LibraryEditor['prosemirrorState']['doc'];

/**
 * What an editor calls back into its view for: read through this rather than bound at creation,
 * so that an editor built for one view can serve another.
 */
interface EditorHooks {
  note: NoteContext;
  onFollowLink?: (href: string) => void;
}

/**
 * The warm-up's editor, unmounted, kept for the next view of the same colour scheme and language:
 * creating the library's editor (its extensions, schema and managers) was the longest step of a
 * first note left, about twice a later note's, and this one was built and run already.
 */
let spare: { editor: LibraryEditor; scheme: ColorScheme; locale: Locale; hooks: EditorHooks } | null = null;

/**
 * Takes the spare editor when it fits, loaded with `blocks` as a fresh document (nothing to undo,
 * nothing of the warm-up's left); null otherwise. A spare that does not fit is dropped: nothing
 * else would take it.
 */
function takeSpare(library: Library, scheme: ColorScheme, locale: Locale, blocks: unknown[]): { editor: LibraryEditor; hooks: EditorHooks } | null {
  // An empty note is a paragraph the library makes up: the usual creation makes it.
  if (blocks.length === 0) return null;
  const taken = spare;
  spare = null;
  if (!taken || taken.scheme !== scheme || taken.locale !== locale) return null;
  const tiptap = (taken.editor as unknown as { _tiptapEditor?: { editorState?: EditorState; editorView?: unknown } })._tiptapEditor;
  if (!tiptap?.editorState || tiptap.editorView) return null;
  const schema = taken.editor.pmSchema;
  try {
    const content = blocks.map((block) => library.blockToNode(block as never, schema));
    const doc = schema.nodes.doc.create(null, schema.nodes.blockGroup.create(null, content));
    doc.check();
    // The view made at the mount reconfigures this state with the editor's plugins, each from its
    // start: the history is empty.
    tiptap.editorState = EditorState.create({ doc, schema });
  } catch {
    // A block the library refuses: the usual creation checks the blocks one by one.
    return null;
  }
  return { editor: taken.editor, hooks: taken.hooks };
}
/** Nodes built for the units from the editor's last one up to (not including) `upTo`. */
type BuiltUnits = { nodes: unknown[]; upTo: number };
type PmBlock = { attrs: { id?: unknown }; childCount: number; firstChild: { type: { name: string }; content: { size: number } } | null };

// A note is shown from its start: about this much of its source goes into the editor at once,
// more than fills a tall window; the rest follows in steps of STEP_CHARS as it is scrolled to.
// The library builds a block in about a millisecond, so a note is never put in whole at once.
const FIRST_CHARS = 6_000;
const STEP_CHARS = 6_000;
// Without idle callbacks, the rest of a note is read in steps this far apart, leaving the page
// free for input and frames in between.
const IDLE_READ_PAUSE_MS = 10;
// Ctrl+End or Ctrl+A in a long note builds the blocks of its rest in pieces of about this much
// source, as many per task as fit in BUILD_TASK_MS (the window takes input in between), and puts
// them in at once. Each task ended lets the page draw a frame, which on a busy machine costs
// about what building a piece does: a task that ends early costs a frame for little work.
const BUILD_STEP_CHARS = 24_000;
const BUILD_TASK_MS = 50;
// The progress shown while the rest is built changes at most this often: each change is a frame.
const PROGRESS_EVERY_MS = 200;
// A jump to a heading this close below what is shown adds the note down to it at once.
const ADD_AT_ONCE_CHARS = 24_000;

// The Markdown reader and the far blocks' style rules are set up while the interface is idle,
// before the first note is opened.
if (typeof requestIdleCallback === 'function') {
  requestIdleCallback(() => {
    try {
      warmUpReader();
      prepareFarBlockStyles();
    } catch (failure) {
      console.error('[Editor] setting up the Markdown reader failed', failure);
    }
  });
}

// A short note of the common kinds of block, without code or pictures (which would fetch the
// highlighter or read files), for running the editor once before the first note opens.
const WARM_UP_NOTE =
  '# Heading\n\nText with **bold**, *italic*, `code` and a [link](a.md).\n\n- item\n  - nested\n\n1. one\n\n- [ ] task\n\n> quote\n\n| a | b |\n| - | - |\n| c | d |\n\n---\n\nEnd\n';

/** How much text the warm-up reads and converts. */
const WARM_UP_READ_CHARS = 2_000;

// A section of the blocks a note has most, many times over, with a code block of no language
// (shown plain, so the highlighter stays unloaded): the warm-up's editor shows it after the short
// note. A first note mounts a few screens of blocks, and with only the short note shown, the paths
// that run once per block (node views, marks, list nesting, the code block) stayed cold and the
// first note's mount took half as long again as a later one's. One editor shows both: a second
// editor cost the page 11 to 16 MiB more memory after the start, this one 2 to 3.
const WARM_UP_SECTION =
  '## Section\n\nA paragraph with **bold**, *italic*, `code` and a [link](a.md). It goes on for a line or two, as text does.\n\n- first item\n- second item\n  - nested item\n\n> quoted line\n\n```\nconst value = 1;\n```\n\n';
/** About how much text of those sections the warm-up's editor shows: a few screens, as a note's open shows. */
const WARM_UP_SECTIONS_CHARS = 3_000;
const WARM_UP_SHOWN = WARM_UP_NOTE + WARM_UP_SECTION.repeat(Math.ceil(WARM_UP_SECTIONS_CHARS / WARM_UP_SECTION.length));

/**
 * What the warm-up gives the view it shows: its steps (`pause` between them, `stop` once a note
 * starts opening), and `shown`, called once with the view made, or with null when it was stopped
 * or failed.
 */
export interface WarmUpSteps {
  stop: () => boolean;
  pause: () => Promise<void>;
  shown: (view: RichView | null) => void;
}

/**
 * Shows `body` in a rich view made inside `host`, built in the warm-up's `steps`; `end` tears
 * that view down and keeps its editor as the spare.
 */
export type WarmUpShow = (host: HTMLElement, body: string, steps: WarmUpSteps) => { end: () => void };

/**
 * Shows a short note and a few screens of the usual blocks in a rich view kept out of the page,
 * made by `show` (the note editor around it, so that its code runs too), then tears the view down
 * and keeps its editor for the first note (of the same colour scheme and language): the page
 * compiles code on first use, and this moves that cost ahead of the first note opened. It goes in
 * steps (the Markdown reader, the view's component, the editor built, mounted, set up, laid out,
 * taken out of the page, torn down) with `pause` between them, so the page takes input in
 * between, and stops at the next step once `stop` is true: a note opening meanwhile runs the rest
 * itself.
 */
export async function warmUpRichView(
  show: WarmUpShow,
  stop: () => boolean = () => false,
  pause: () => Promise<void> = async () => {}
): Promise<void> {
  await loadLibrary();
  if (stop()) return;
  // The reader and the conversion to blocks run on a few screens of text, as a note's open runs
  // them: on a few lines their busiest paths run too seldom for the engine to compile them, and
  // the first note read paid for that (its parse 4 to 10 times a later note's). Not more: what
  // they build is thrown away, and until it is collected it is memory the page holds.
  const model = new SourceModel(WARM_UP_NOTE.repeat(Math.ceil(WARM_UP_READ_CHARS / WARM_UP_NOTE.length)));
  model.blocksOfUnits(0, model.unitsWithin(0, WARM_UP_READ_CHARS));
  await pause();
  if (stop()) return;
  // Shown in the page, hidden and out of reach of the pointer and the keyboard: the first note's
  // style rules, layout and fonts then cost the warm-up rather than the note (the larger part of a
  // first open once the code had run).
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.inert = true;
  host.style.cssText =
    'position:fixed;left:0;top:0;width:720px;height:480px;overflow:hidden;visibility:hidden;pointer-events:none;contain:strict;z-index:-1';
  document.body.append(host);
  let shown: (view: RichView | null) => void = () => {};
  const made = new Promise<RichView | null>((resolve) => (shown = resolve));
  let showing: { end: () => void } | null = null;
  let view: RichView | null = null;
  try {
    showing = show(host, WARM_UP_SHOWN, { stop, pause, shown });
    view = await made;
    if (!view) return;
    performance.mark('quivet:editor-warm:created');
    await pause();
    if (stop()) return;
    // Style and layout now (of the whole page: what is left to lay out is the view), as the frame
    // after a note's open would.
    void host.getBoundingClientRect();
    performance.mark('quivet:editor-warm:laid-out');
    await pause();
  } finally {
    // Out of the page first, then torn down in a step of its own: the teardown then changes no
    // element the page lays out, and input waits for the shorter of the two at most. Once stopped,
    // at once: the note whose open stopped the warm-up takes this editor over if it is parked by
    // the time the note is read, and builds its own otherwise (about 20 ms more).
    host.remove();
    performance.mark('quivet:editor-warm:removed');
    if (showing) {
      if (view && !stop()) await pause();
      showing.end();
      if (view) performance.mark('quivet:editor-warm:parked');
    }
  }
}

/**
 * Leaves the style sheet that the library's editor adds to the page in place when this editor
 * goes. Taken out with the last editor in the page (the warm-up's, once out of the page, or the
 * last note's), it made the page compute every element's style again (about 20 ms with a large
 * vault's tree, paid by the click that came next), and the next editor put it back in.
 */
function keepSharedStyles(editor: LibraryEditor): void {
  const tiptap = (editor as unknown as { _tiptapEditor?: { css?: unknown } })._tiptapEditor;
  if (tiptap && 'css' in tiptap) tiptap.css = null;
}

/** The top-level block nodes of a document: a walk over the first level only. */
function topNodes(doc: Doc): TopNode[] {
  const nodes: TopNode[] = [];
  doc.firstChild?.forEach((node: unknown) => {
    nodes.push(node as unknown as TopNode);
  });
  return nodes;
}

// One editor that is never mounted checks blocks against the schema of a colour scheme.
const checkers = new Map<ColorScheme, LibraryEditor>();

/**
 * A block the library refuses (an unexpected mix of marks, say) fails the whole document; after
 * such a failure every refused block is shown as its source instead.
 */
function keepRefusedBlocksAsSource(library: Library, scheme: ColorScheme, model: SourceModel, from: number, to: number): void {
  let checker = checkers.get(scheme);
  if (!checker) {
    checker = library.BlockNoteEditor.create({ schema: library.buildQuivetSchema(scheme) });
    checkers.set(scheme, checker);
  }
  const schema = checker.pmSchema;
  for (let unit = from; unit < to; unit++) {
    try {
      for (const block of model.blocksOfUnits(unit, unit + 1)) (library.blockToNode(block as never, schema) as { check(): void }).check();
    } catch (failure) {
      console.error('[Editor] a block could not be shown; showing its source', failure);
      model.keepAsSource(unit);
    }
  }
}

/**
 * Mounts the editor while its element is out of the page: the library builds one element tree
 * per block, and a tree built apart and put in place at once costs the page far less style and
 * editing work than thousands of insertions into the live page.
 */
function mountDetached(editor: LibraryEditor, element: HTMLElement): void {
  const parent = element.parentNode;
  const next = element.nextSibling;
  element.remove();
  try {
    editor.mount(element);
  } finally {
    parent?.insertBefore(element, next);
  }
}

// Keys that only change what the next key means: they never complete a move waiting for the note.
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'Fn', 'OS']);

/** From this many blocks added at once, the editor is taken out of the page while they go in. */
const DETACHED_FROM = 200;

/**
 * Runs `change` with `element` out of the page, then puts it back where it was with the scroll
 * position it had; `refocus` runs when the focus was inside it. The web view does style and
 * editing work for every element inserted into the live page: thousands of blocks inserted one
 * by one there cost many times what one insertion of the finished tree costs.
 */
function whileDetached(element: HTMLElement, change: () => void, refocus: () => void): void {
  const parent = element.parentNode;
  const next = element.nextSibling;
  const scroller = scrollParent(element);
  const top = scroller?.scrollTop ?? 0;
  const focused = element.contains(document.activeElement);
  element.remove();
  try {
    change();
  } finally {
    parent?.insertBefore(element, next);
    if (scroller) scroller.scrollTop = top;
    if (focused) refocus();
  }
}

const FLASH_CLASS = 'is-search-flash';
const FLASH_MS = 2200;
// A smooth scroll to a shown block is taken as ended once the view has stood still this many frames.
const STILL_FRAMES = 8;
// At most this many smooth scrolls are made to bring a shown block to the top of the view.
const SCROLL_TRIES = 6;

export class RichView {
  private cleanups: Array<() => void> = [];
  private flashed: { element: Element; timer: ReturnType<typeof setTimeout> } | null = null;
  /** Stops watching the smooth scroll to the block last shown. */
  private stopScroll: (() => void) | null = null;
  private written: Doc | null = null;
  private writtenBody: string | null = null;
  private adding = false;
  private destroyed = false;
  /** The moves waiting for units of the note being built a part per task. */
  private afterParts: Array<{ units: number; reached: () => boolean; then: () => void }> = [];
  /** The blocks built so far for those moves, not in the editor yet. */
  private built: BuiltUnits | null = null;
  /**
   * The block each added node was built from. Find reads the text of the blocks kept out of the
   * page from these; working it out again from the nodes (the library's conversion back) cost
   * seconds for the thousands of blocks a whole-note move adds.
   */
  private readonly readBlocks = new WeakMap<object, BlockLike>();
  /** The look for a heading to jump to, while the note is read a part per task. */
  private headingSearch: { stop: () => void; finish: () => void } | null = null;
  /** Drops the building for the last jump to a heading. */
  private cancelJump: (() => void) | null = null;
  /** The next task of the building for waiting moves. */
  private partsTimer: ReturnType<typeof setTimeout> | null = null;
  private frame = 0;
  private spacer = 0;
  /** Keeps the blocks far from the view out of the page, once the note is long. */
  private far: FarBlocks | null = null;
  private stopWatching: () => void = () => {};
  /** The menus and toolbars drawn over this view. */
  menus: EditorMenus | null = null;
  /** Pictures of this view: their hooks, drops, slash insertion and toolbar. */
  images: RichImages | null = null;

  private constructor(
    private editor: LibraryEditor,
    private options: RichViewOptions,
    private model: SourceModel,
    private library: Library,
    private hooks: EditorHooks
  ) {}

  get locale(): Locale {
    return this.options.locale;
  }

  get scheme(): ColorScheme {
    return this.options.scheme;
  }

  /** Null when `cancelled` turned true while the library was loading or the document was built. */
  /** `pause`, when given, runs between the steps of the creation (the warm-up's, for input). */
  static async create(
    options: RichViewOptions,
    source: RichViewSource,
    cancelled: () => boolean,
    pause?: () => Promise<void>
  ): Promise<RichView | null> {
    const library = await loadLibrary();
    if (cancelled()) return null;
    if (pause) {
      // The component that asked for the view was made in the step before this one.
      await pause();
      if (cancelled()) return null;
    }
    // The document is built before the editor and handed over as its initial content: inserting
    // thousands of blocks into a live editor costs many times more than creating it with them.
    performance.mark('quivet:editor-read-start');
    const body = 'carry' in source ? source.carry.body : source.body;
    const note = options.note ?? (() => ({}));
    // A long note opens with its first screens: only they are read now, and the rest is read
    // and added in steps once it shows.
    const model = new SourceModel(body);
    const first = model.unitsWithin(0, FIRST_CHARS);
    model.setMounted(first);
    performance.mark('quivet:editor:convert');
    if (cancelled()) return null;
    const firstBlocks = model.blocksOfUnits(0, first);
    const taken = takeSpare(library, options.scheme, options.locale, firstBlocks);
    const hooks: EditorHooks = taken?.hooks ?? { note };
    hooks.note = note;
    hooks.onFollowLink = options.onFollowLink;
    const createEditor = (blocks: unknown[]) =>
      library.BlockNoteEditor.create({
        schema: library.buildQuivetSchema(options.scheme),
        setIdAttribute: true,
        dictionary: options.locale === 'fr' ? library.libraryFrench : library.libraryEnglish,
        initialContent: blocks.length > 0 ? (blocks as never) : undefined,
        // Markdown characters typed as text stay text (and are written escaped); the marks come
        // from the toolbar and shortcuts. The block shortcuts ("# ", "- ") are the library's own.
        _tiptapOptions: { enableInputRules: false },
        extensions: [library.createExtension({ key: 'quivetFarBlocks', prosemirrorPlugins: [farBlocksPlugin] })],
        ...imageHooks(() => hooks.note()),
        links: {
          // A plain click only places the caret; Cmd or Ctrl follows the link through the app.
          onClick: (event: MouseEvent) => {
            if (!(event.metaKey || event.ctrlKey)) return false;
            const anchor = (event.target as Element | null)?.closest?.('a[href]');
            const href = anchor?.getAttribute('href');
            event.preventDefault();
            if (href) hooks.onFollowLink?.(href);
            return true;
          }
        }
      });
    let editor: LibraryEditor;
    if (taken) editor = taken.editor;
    else {
      try {
        editor = createEditor(firstBlocks);
      } catch (failure) {
        console.error('[Editor] the library refused the document; checking it block by block', failure);
        keepRefusedBlocksAsSource(library, options.scheme, model, 0, first);
        editor = createEditor(model.blocksOfUnits(0, first));
      }
    }
    performance.mark('quivet:editor:build');
    if (pause) {
      await pause();
      if (cancelled()) return null;
    }
    mountDetached(editor, options.element);
    if (!skipIdCheckOfKnownBlocks(editor.prosemirrorState)) console.warn('[Editor] the block id check was not found; adding long notes stays slow');
    performance.mark('quivet:editor:mount');
    if (pause) {
      // The view's own set-up (its menus, pictures, listeners) and the frame that lays the
      // mounted blocks out are a step of their own: with the mount, one step held input for
      // 100 to 200 ms.
      await pause();
      if (cancelled()) {
        editor.unmount();
        return null;
      }
    }
    markFirstScreen(() => options.element.isConnected);
    model.bind(topNodes(editor.prosemirrorState.doc));
    const view = new RichView(editor, options, model, library, hooks);
    let loaded = false;
    view.cleanups.push(
      editor.onChange(() => {
        // Showing a note is never an edit: notifications raised while it is being shown, or while
        // the rest of a long note is added, are dropped.
        if (loaded && !view.adding) options.onEdit();
      })
    );
    const onSelectionChange = options.onSelectionChange;
    if (onSelectionChange) {
      view.cleanups.push(
        editor.onSelectionChange(() => {
          let text: string;
          try {
            text = editor.getSelectedText();
          } catch {
            return;
          }
          onSelectionChange(text);
        })
      );
    }
    if ('carry' in source) {
      // The caret's block and the scroll position need the note down to that place.
      const caretUnit = source.carry.cursorBlockId ? model.unitOf(source.carry.cursorBlockId) : -1;
      if (caretUnit >= model.mounted) view.addUnits(caretUnit + 1 - model.mounted);
      view.placeSpacer(options.element.getBoundingClientRect().height);
      view.restore(source.carry);
    }
    view.written = editor.prosemirrorState.doc;
    view.writtenBody = body;
    loaded = true;
    if (cancelled()) {
      view.destroy();
      return null;
    }
    view.setReadonly(options.readonly);
    view.setSpellCheck(options.spellCheck);
    view.guardLinkNavigation();
    const images = new RichImages(editor, options.element, note);
    view.images = images;
    view.cleanups.push(() => images.destroy());
    view.menus = new EditorMenus(editor, library, {
      onFollowLink: options.onFollowLink,
      onInsertImage: (blockId) => void images.insertFromPicker(blockId),
      libraryItemsOnly: options.libraryItemsOnly
    });
    view.cleanups.push(() => view.menus?.destroy());
    view.watchKeys();
    view.watchRest();
    view.readRestWhenIdle();
    view.keepFarBlocksOutWhenLong();
    return view;
  }

  /** Whether units of the note are still to be added to the editor. */
  get complete(): boolean {
    return this.model.allMounted;
  }

  /**
   * Adds the next part of the note whenever the end of what the editor holds comes within two
   * views of the bottom of the scrolled area, and keeps the space of the part still missing
   * below it, so that the scroll bar stands for the whole note.
   */
  private watchRest(): void {
    // Without reading on: whether anything is left is known at the first look.
    if (this.model.readComplete && this.model.mounted >= this.model.unitCount) return;
    const element = this.options.element;
    // Found at the first look, after the frame that shows the note: finding it reads styles,
    // which before that frame would make the page compute them twice.
    let scroller: HTMLElement | null = null;
    let target: HTMLElement | Window | null = null;
    const check = () => {
      this.frame = 0;
      if (this.destroyed || this.complete) return;
      const area = scroller ? scroller.getBoundingClientRect() : { bottom: window.innerHeight, height: window.innerHeight };
      const content = element.getBoundingClientRect();
      const spacer = this.spacer;
      const shownHeight = content.height - spacer;
      const missing = area.bottom + area.height * 2 - (content.bottom - spacer);
      if (missing > 0) {
        // A jump far into the spacer fills the distance in one step, estimated from the text
        // shown so far, rather than a screen per frame.
        const perPixel = shownHeight > 0 ? this.model.shownChars / shownHeight : 0;
        const chars = Math.max(STEP_CHARS, Math.round(missing * perPixel));
        try {
          this.addUnits(this.model.unitsWithin(this.model.mounted, chars));
        } catch (failure) {
          console.error('[Editor] adding the rest of the note failed', failure);
          this.stopWatching();
          return;
        }
        // The next look, a frame later, measures what was added and sets the spacer.
        schedule();
        return;
      }
      this.placeSpacer(shownHeight);
    };
    const schedule = () => {
      if (this.frame === 0 && !this.destroyed) this.frame = requestAnimationFrame(check);
    };
    // The first look waits for the frame that shows the note, so that showing it never waits
    // for what lies below the view.
    let first: ReturnType<typeof setTimeout> | null = null;
    const firstFrame = requestAnimationFrame(() => {
      first = setTimeout(() => {
        first = null;
        if (this.destroyed) return;
        scroller = scrollParent(element);
        target = scroller ?? window;
        target.addEventListener('scroll', schedule, { passive: true });
        schedule();
      }, 0);
    });
    this.stopWatching = () => {
      target?.removeEventListener('scroll', schedule);
      cancelAnimationFrame(firstFrame);
      if (first !== null) clearTimeout(first);
      if (this.frame !== 0) cancelAnimationFrame(this.frame);
      this.frame = 0;
      this.stopWatching = () => {};
    };
  }

  /**
   * Reads the rest of a long note in small steps while the page has nothing else to do, from the
   * frame that shows its start on, so that a save, a jump or a search later finds it read.
   */
  private readRestWhenIdle(): void {
    if (this.model.readComplete) return;
    const idle = typeof requestIdleCallback === 'function';
    let timer: ReturnType<typeof setTimeout> | null = null;
    let idleHandle: number | null = null;
    const step = () => {
      timer = idleHandle = null;
      if (this.destroyed || this.model.readComplete) return;
      try {
        this.model.readMore();
      } catch (failure) {
        console.error('[Editor] reading the rest of the note failed', failure);
        return;
      }
      schedule();
    };
    const schedule = () => {
      if (idle) idleHandle = requestIdleCallback(step, { timeout: 1000 });
      else timer = setTimeout(step, IDLE_READ_PAUSE_MS);
    };
    const frame = requestAnimationFrame(() => (timer = setTimeout(schedule, 0)));
    this.cleanups.push(() => {
      cancelAnimationFrame(frame);
      if (timer !== null) clearTimeout(timer);
      if (idleHandle !== null) cancelIdleCallback(idleHandle);
    });
  }

  /** Keeps below the editor the estimated height of the units not in it yet. */
  private placeSpacer(shownHeight: number): void {
    const shown = this.model.shownChars;
    const missing = this.model.totalChars - shown;
    const height = this.complete || shown === 0 ? 0 : Math.round((missing * shownHeight) / shown);
    if (height === this.spacer) return;
    this.spacer = height;
    this.options.element.style.paddingBottom = height > 0 ? `${height}px` : '';
  }

  /**
   * Adds the units still missing, built a part per task so that the window keeps taking input,
   * then runs `then`.
   */
  addRestThen(then: () => void): void {
    this.addInPartsThen(Number.POSITIVE_INFINITY, then);
  }

  /**
   * Builds the blocks of the units up to `units` a part per task, so that the window keeps taking
   * input (a key pressed meanwhile completes the move at once), puts them into the editor in one
   * step, then runs `then`.
   */
  private addInPartsThen(units: number, then: () => void): () => void {
    const reached = () => this.complete || this.model.mounted >= units;
    const report = this.options.onAddingRest;
    if (reached()) {
      then();
      return () => {};
    }
    const move = { units, reached, then };
    this.afterParts.push(move);
    // A move no longer wanted stops the building once no other waits for it; what was built
    // is kept for the next move or scroll.
    const cancel = () => {
      const at = this.afterParts.indexOf(move);
      if (at < 0) return;
      this.afterParts.splice(at, 1);
      if (this.afterParts.length > 0) return;
      if (this.partsTimer !== null) clearTimeout(this.partsTimer);
      this.partsTimer = null;
      report?.(null);
    };
    if (this.afterParts.length > 1) return cancel;
    let builtChars = 0;
    let reported = Number.NEGATIVE_INFINITY;
    let first = true;
    const step = () => {
      this.partsTimer = null;
      if (this.destroyed || this.afterParts.length === 0) return;
      const needed = Math.max(...this.afterParts.map((each) => each.units));
      const built = this.built ?? { nodes: [], upTo: this.model.mounted };
      this.built = built;
      const started = performance.now();
      try {
        let more: number;
        // The first task builds one piece only, so that the progress shows at once.
        do {
          more = this.model.unitsWithin(built.upTo, BUILD_STEP_CHARS);
          this.buildNodes(built, Math.min(needed, built.upTo + more));
          builtChars += BUILD_STEP_CHARS;
        } while (!first && more > 0 && built.upTo < needed && performance.now() - started < BUILD_TASK_MS);
        first = false;
        if (more === 0 || built.upTo >= needed) {
          this.built = null;
          this.insertNodes(built.nodes, built.upTo);
        }
      } catch (failure) {
        console.error('[Editor] adding the rest of the note failed', failure);
        this.built = null;
        this.afterParts = [];
        report?.(null);
        return;
      }
      this.runReachedMoves();
      if (this.afterParts.length > 0) {
        const now = performance.now();
        if (now - reported >= PROGRESS_EVERY_MS) {
          reported = now;
          const total = this.model.totalChars;
          report?.(total > 0 ? Math.min(0.99, (this.model.shownChars + builtChars) / total) : 0);
        }
        this.partsTimer = setTimeout(step, 0);
        return;
      }
      report?.(null);
    };
    step();
    return cancel;
  }

  /** Runs the moves waiting for units that are now in the editor. */
  private runReachedMoves(): void {
    const waiting = this.afterParts;
    this.afterParts = waiting.filter((each) => !each.reached());
    for (const each of waiting) if (each.reached()) each.then();
  }

  /**
   * Adds at once what the moves waiting for the note still need, and makes them: a key pressed
   * while a move waits acts where that move puts the caret, never where the caret was before.
   */
  private finishMoves(): void {
    if (this.afterParts.length === 0) return;
    const needed = Math.max(...this.afterParts.map((each) => each.units));
    try {
      if (needed === Number.POSITIVE_INFINITY) this.addRest();
      else this.showUnitsUpTo(needed - 1);
    } catch (failure) {
      console.error('[Editor] adding the rest of the note failed', failure);
      this.afterParts = [];
      this.options.onAddingRest?.(null);
      return;
    }
    this.runReachedMoves();
    this.options.onAddingRest?.(null);
  }

  /**
   * The keys that move over the whole note. Ctrl+Home and Ctrl+End go to the note's true start
   * and end whatever its first and last blocks are (the web view's own stop at a block it cannot
   * put a caret in, or at the last block in the page); Ctrl+End and Ctrl+A in a long note wait
   * while its rest is built a part per task, the page showing how far it is. Any key pressed
   * while such a move waits first completes it.
   */
  private watchKeys(): void {
    const element = this.options.element;
    const onKey = (event: KeyboardEvent) => {
      if (this.destroyed) return;
      if (!MODIFIER_KEYS.has(event.key)) {
        this.headingSearch?.finish();
        this.finishMoves();
      }
      const key = event.key;
      const command = (event.ctrlKey || event.metaKey) && !event.altKey;
      if (command && (key === 'Home' || key === 'End')) {
        event.preventDefault();
        event.stopPropagation();
        const extend = event.shiftKey;
        if (key === 'Home') this.caretToStart(extend);
        else this.addRestThen(() => this.caretToEnd(extend));
        return;
      }
      if (command && (key === 'a' || key === 'A') && !this.complete) {
        event.preventDefault();
        event.stopPropagation();
        this.addRestThen(() => this.selectAll());
        return;
      }
      if (key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey && !event.isComposing && this.typeAfterSelectedBlock(key)) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    // A click while a move waits also completes it, so that the caret ends where it was put.
    const onPointer = () => {
      if (this.destroyed) return;
      this.headingSearch?.finish();
      this.finishMoves();
    };
    element.addEventListener('keydown', onKey, true);
    element.addEventListener('mousedown', onPointer, true);
    this.cleanups.push(() => {
      element.removeEventListener('keydown', onKey, true);
      element.removeEventListener('mousedown', onPointer, true);
    });
  }

  /**
   * A letter typed while a whole block without text is selected (a block kept as its source, a
   * picture: the caret lands on one by Ctrl+End or a click) starts a paragraph after it, where
   * the library would drop the key. False when the selection is not such a block.
   */
  private typeAfterSelectedBlock(text: string): boolean {
    const view = this.editor.prosemirrorView;
    const { state } = view;
    const selection = state.selection;
    if (!(selection instanceof NodeSelection) || selection.node.isInline || !this.editor.isEditable) return false;
    const $from = selection.$from;
    const container = selection.node.type.name === 'blockContainer' ? selection.node : $from.parent;
    if (container.type.name !== 'blockContainer') return false;
    const after = selection.node === container ? selection.to : $from.after();
    const { nodes } = state.schema;
    const block = nodes.blockContainer.create(null, nodes.paragraph.create(null, state.schema.text(text)));
    const tr = state.tr.insert(after, block);
    tr.setSelection(TextSelection.create(tr.doc, after + 2 + text.length)).scrollIntoView();
    view.dispatch(tr);
    return true;
  }

  private caretToStart(extend: boolean): void {
    const view = this.editor.prosemirrorView;
    const { state } = view;
    const start = Selection.atStart(state.doc);
    const selection = extend ? TextSelection.between(state.selection.$anchor, start.$head) : start;
    view.focus();
    view.dispatch(state.tr.setSelection(selection).scrollIntoView());
  }

  private caretToEnd(extend: boolean): void {
    const view = this.editor.prosemirrorView;
    const { state } = view;
    const end = Selection.atEnd(state.doc);
    const selection = extend ? TextSelection.between(state.selection.$anchor, end.$head) : end;
    view.focus();
    view.dispatch(state.tr.setSelection(selection).scrollIntoView());
  }

  private selectAll(): void {
    const view = this.editor.prosemirrorView;
    view.focus();
    view.dispatch(view.state.tr.setSelection(new AllSelection(view.state.doc)));
  }

  /** Adds every unit still missing at once: for a jump or a search that needs the whole note. */
  addRest(): void {
    if (this.complete) return;
    this.model.readAll();
    this.addUnits(this.model.unitCount - this.model.mounted);
  }

  /**
   * Units of the whole note (the rest of a long note is read first: whoever counts them searches
   * all of it); those from `mountedUnits` on are not in the editor yet.
   */
  get unitCount(): number {
    this.model.readAll();
    return this.model.unitCount;
  }

  get mountedUnits(): number {
    return this.model.mounted;
  }

  /** The blocks unit `unit` was read as, whether or not it is in the editor yet. */
  blocksOfUnit(unit: number): BlockLike[] {
    return this.model.blocksOfUnits(unit, unit + 1);
  }

  /** Adds the units up to and including `unit`: for a jump to something found in it. */
  showUnitsUpTo(unit: number): void {
    if (unit >= this.model.mounted) this.addUnits(unit + 1 - this.model.mounted);
  }

  /** The same built in tasks (the window answering meanwhile, a key pressed completing it), then `then`. */
  showUnitsUpToThen(unit: number, then: () => void): () => void {
    return this.addInPartsThen(unit + 1, then);
  }

  /**
   * Appends the next `count` units' blocks after the editor's last block that is not a new empty
   * paragraph (where the model writes them), kept out of the undo history and never reported;
   * blocks built ahead for a move waiting for the note go in with them.
   */
  private addUnits(count: number): void {
    if (count <= 0) return;
    const built = this.built ?? { nodes: [], upTo: this.model.mounted };
    this.built = null;
    this.model.blocksOfUnits(built.upTo, this.model.mounted + count);
    const to = Math.min(this.model.unitCount, this.model.mounted + count);
    this.buildNodes(built, to);
    this.insertNodes(built.nodes, built.upTo);
  }

  /** Builds the editor's nodes of the units from `built.upTo` up to `to`, adding them to `built`. */
  private buildNodes(built: BuiltUnits, to: number): void {
    const schema = this.editor.pmSchema;
    for (let unit = built.upTo; unit < to; unit++) {
      const blocks = this.model.blocksOfUnits(unit, unit + 1);
      const first = built.nodes.length;
      try {
        for (const block of blocks) {
          const node = this.library.blockToNode(block as never, schema) as unknown as { check(): void };
          node.check();
          built.nodes.push(node);
          this.readBlocks.set(node, block);
        }
      } catch (failure) {
        console.error('[Editor] a block could not be shown; showing its source', failure);
        built.nodes.length = first;
        this.model.keepAsSource(unit);
        built.nodes.push(this.library.blockToNode(this.model.blocksOfUnits(unit, unit + 1)[0] as never, schema));
      }
    }
    built.upTo = Math.max(built.upTo, to);
  }

  /**
   * Puts the built nodes of the units up to `to` into the editor in one step. A long note's far
   * blocks are kept out of the page from before the step on, so that however much is added, the
   * page lays out only what is in view.
   */
  private insertNodes(nodes: unknown[], to: number): void {
    if (nodes.length === 0 || to <= this.model.mounted) return;
    const before = this.editor.prosemirrorState.doc.firstChild?.childCount ?? 0;
    const state = this.editor.prosemirrorState;
    const group = state.doc.firstChild;
    if (!group) return;
    let at = 1 + group.content.size;
    let index = group.childCount;
    while (index > 0 && this.isNewEmptyParagraph(group.child(index - 1) as unknown as PmBlock)) {
      index--;
      at -= group.child(index).nodeSize;
    }
    const insert = () => {
      const view = this.editor.prosemirrorView;
      const tr = view.state.tr.insert(at, nodes as never);
      tr.setMeta('addToHistory', false).setMeta(KNOWN_BLOCK_IDS, true).setMeta(COLOUR_CODE_WHEN_SHOWN, true).setMeta(ADDED_BELOW, true);
      view.dispatch(tr);
    };
    const detached = nodes.length >= DETACHED_FROM;
    const outOfPage = (change: () => void) =>
      detached ? whileDetached(this.options.element, change, () => this.editor.prosemirrorView.focus()) : change();
    this.adding = true;
    try {
      // Far blocks are kept out of the page from this step on when it makes the note long: the
      // page drawn again for them and the blocks added go in together.
      const far = this.keepFarBlocksOutWhenLong(before + nodes.length, (install) =>
        outOfPage(() => {
          install();
          insert();
        })
      );
      if (!far) outOfPage(insert);
    } finally {
      this.adding = false;
    }
    this.model.setMounted(to);
    const doc = this.editor.prosemirrorState.doc;
    const added: TopNode[] = [];
    for (let offset = 0; offset < nodes.length; offset++) added.push(doc.firstChild!.child(index + offset) as unknown as TopNode);
    this.model.bind(added);
    if (this.complete) {
      this.stopWatching();
      this.placeSpacer(0);
      performance.mark('quivet:editor:complete');
    }
    // Adding the rest is not an edit: with nothing written since the last write, nothing is now.
    if (this.written === state.doc) this.written = doc;
  }

  /**
   * Starts keeping far blocks out of the page once the editor holds (or is about to hold) `blocks`
   * blocks; `around` runs the change that starts it (see keepFarBlocksOut). True when it started
   * now, `around` having run.
   */
  private keepFarBlocksOutWhenLong(
    blocks = this.editor.prosemirrorState.doc.firstChild?.childCount ?? 0,
    around?: (install: () => void) => void
  ): boolean {
    if (this.far || this.destroyed) return false;
    if (blocks < FAR_BLOCKS_FROM) return false;
    let ran = false;
    // A failure of the caller's own change is the caller's: it is passed on, never taken for one
    // of keeping far blocks out.
    let failed: { failure: unknown } | null = null;
    const run = (install: () => void) => {
      ran = true;
      try {
        if (around) around(install);
        else install();
      } catch (failure) {
        failed = { failure };
        throw failure;
      }
    };
    try {
      this.far = keepFarBlocksOut(
        this.editor.prosemirrorView as never,
        {
          textOf: (node) =>
            renderedRuns([
              this.readBlocks.get(node as object) ??
                (this.library.nodeToBlock(node as never, this.editor.prosemirrorState.doc as never) as unknown as BlockLike)
            ])
        },
        run
      );
    } catch (failure) {
      if (failed) throw (failed as { failure: unknown }).failure;
      console.error('[Editor] keeping far blocks out of the page failed; the whole note stays in it', failure);
    }
    return ran;
  }

  /** Puts a top-level block left out of the page back in (find moves to a match in it). */
  revealFar(element: Node): void {
    this.far?.reveal(element);
  }

  /** Where nothing can be measured (tests): the document range whose blocks are in the page. */
  setNearRange(from: number, to: number): void {
    this.far?.setRange({ from, to });
  }

  /** A block the user added at the end and left empty (or the editor's own last block). */
  private isNewEmptyParagraph(node: PmBlock): boolean {
    if (this.model.isOriginal(String(node.attrs.id)) || node.childCount !== 1) return false;
    const content = node.firstChild;
    return content?.type.name === 'paragraph' && content.content.size === 0;
  }

  private restore(carry: CarryOver): void {
    if (carry.cursorBlockId && this.editor.getBlock(carry.cursorBlockId)) {
      try {
        this.editor.setTextCursorPosition(carry.cursorBlockId, 'start');
        this.focusWhenFree();
      } catch (failure) {
        console.error('[Editor] restoring the caret failed', failure);
      }
    }
    requestAnimationFrame(() => this.options.restoreScroll?.(carry.scrollTop));
  }

  /**
   * The view this one replaces went with the focus (a theme picked in the palette): the next key
   * typed goes to the caret once nothing holds the focus and the view can take it (the palette
   * lets the focus go as it closes, the view shows a few frames on), unless something else takes
   * it meanwhile.
   */
  private focusWhenFree(): void {
    const deadline = performance.now() + FOCUS_WAIT_MS;
    const look = () => {
      if (this.destroyed) return;
      const active = document.activeElement;
      if (!active || active === document.body) this.editor.focus();
      if (!this.editor.prosemirrorView?.hasFocus() && performance.now() < deadline) requestAnimationFrame(look);
    };
    look();
  }

  /** Links inside the editable area never navigate the web view, whatever the library does. */
  private guardLinkNavigation(): void {
    const element = this.options.element;
    const stop = (event: MouseEvent) => {
      if ((event.target as Element | null)?.closest?.('a')) event.preventDefault();
    };
    element.addEventListener('click', stop, true);
    element.addEventListener('auxclick', stop, true);
    this.cleanups.push(() => {
      element.removeEventListener('click', stop, true);
      element.removeEventListener('auxclick', stop, true);
    });
  }

  /**
   * The body as Markdown: the source of every untouched block and the writer's text for the
   * changed ones; the cost follows the edit, not the note.
   */
  serializeBody(): string {
    const doc = this.editor.prosemirrorState.doc;
    return this.model.write(
      topNodes(doc),
      (node) => this.library.nodeToBlock(node as never, doc as never) as unknown as BlockLike,
      (block) => this.editor.blocksToMarkdownLossy([block] as never)
    );
  }

  /**
   * The body when it differs from the one last written by this call (or loaded), else null: a
   * change undone before its conversion, or a step that changed nothing, costs no write.
   */
  bodyIfChanged(): string | null {
    const doc = this.editor.prosemirrorState.doc;
    if (this.written && doc === this.written) return null;
    const body = this.serializeBody();
    this.written = doc;
    if (body === this.writtenBody) return null;
    this.writtenBody = body;
    return body;
  }

  capture(scrollTop: number): CarryOver {
    let cursorBlockId: string | null = null;
    try {
      cursorBlockId = this.editor.getTextCursorPosition().block.id;
    } catch {
      // No selection in the document yet.
    }
    let body = this.writtenBody ?? this.model.body;
    try {
      body = this.serializeBody();
    } catch (failure) {
      console.error('[Editor] writing the body for the next view failed; carrying the last written body', failure);
    }
    return {
      body,
      locale: this.options.locale,
      scheme: this.options.scheme,
      cursorBlockId,
      scrollTop
    };
  }

  setReadonly(readonly: boolean): void {
    this.editor.isEditable = !readonly;
  }

  setSpellCheck(enabled: boolean): void {
    this.options.element.setAttribute('spellcheck', enabled ? 'true' : 'false');
  }

  /**
   * Shows the heading of the outline at `index` with text `text`: the one with that text, the one
   * at that place among several, else the one at that place. Headings not in the editor yet are
   * looked for in the note as it is read, a part per task (in a long note, reading its rest in
   * one task held the window for over a second), and the note down to the heading found is then
   * built in tasks too. `onMissing` runs, at once or once the note is read through, when no
   * heading can be shown; a newer jump drops this one, and a key or click meanwhile finishes it.
   */
  showHeading(index: number, text: string, onMissing: () => void = () => {}): void {
    this.headingSearch?.stop();
    this.headingSearch = null;
    this.cancelJump?.();
    this.cancelJump = null;
    const wanted = normalizeHeadingText(text);
    const matches = (block: BlockLike) => wanted !== '' && normalizeHeadingText(blockText(block)) === wanted;
    const headings: BlockLike[] = [];
    // Headings not in the editor yet are taken from the note as read, each with its unit.
    const pendingUnit = new Map<BlockLike, number>();
    let firstMatch = -1;
    let unit = -1;
    const walk = (blocks: BlockLike[]) => {
      for (const block of blocks) {
        if (block.type === 'heading') {
          if (firstMatch < 0 && matches(block)) firstMatch = headings.length;
          headings.push(block);
          if (unit >= 0) pendingUnit.set(block, unit);
        }
        if (Array.isArray(block.children)) walk(block.children);
      }
    };
    // The heading to show once the headings up to it settle it, before the note is read through.
    const settled = (): BlockLike | null => {
      if (headings.length <= index) return null;
      if (matches(headings[index])) return headings[index];
      return firstMatch >= 0 ? headings[firstMatch] : null;
    };
    const report = this.options.onAddingRest;
    let reported = false;
    // The progress shown while looking goes once nothing is built for the jump.
    const unreport = () => {
      if (reported && this.afterParts.length === 0) report?.(null);
      reported = false;
    };
    const show = (target: BlockLike | undefined) => {
      this.headingSearch = null;
      const shown = target !== undefined && this.jumpTo(target, pendingUnit.get(target));
      unreport();
      if (!shown) onMissing();
    };
    walk(this.editor.document as unknown as BlockLike[]);
    unit = this.model.mounted;
    const found = settled();
    if (found) return show(found);
    let timer: ReturnType<typeof setTimeout> | null = null;
    // Reads and looks through the units after those looked at, for `ms` at most; true once done.
    const look = (ms: number): boolean => {
      const started = performance.now();
      for (;;) {
        if (unit < this.model.unitCount) {
          walk(this.model.blocksOfUnits(unit, unit + 1));
          unit++;
          const target = settled();
          if (target) {
            show(target);
            return true;
          }
        } else if (this.model.readComplete) {
          show(firstMatch >= 0 ? headings[firstMatch] : headings[index]);
          return true;
        } else this.model.readMore();
        if (performance.now() - started >= ms) return false;
      }
    };
    const stop = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      if (this.headingSearch === search) this.headingSearch = null;
      unreport();
    };
    // True once the look is over, found or not.
    const run = (ms: number): boolean => {
      try {
        return look(ms);
      } catch (failure) {
        console.error('[Editor] looking for the heading failed', failure);
        stop();
        onMissing();
        return true;
      }
    };
    const step = () => {
      timer = null;
      if (this.destroyed || this.headingSearch !== search) return;
      if (!run(BUILD_TASK_MS)) timer = setTimeout(step, 0);
    };
    const search = {
      stop,
      finish: () => {
        if (timer !== null) clearTimeout(timer);
        timer = null;
        run(Number.POSITIVE_INFINITY);
      }
    };
    this.headingSearch = search;
    // The progress shows from the start: the heading may be far down a long note.
    reported = true;
    report?.(0);
    step();
  }

  /** Puts the caret in `target`, the note down to its unit `unit` (when not in the editor yet) added first. */
  private jumpTo(target: BlockLike, unit: number | undefined): boolean {
    const id = String(target.id);
    if (unit === undefined || unit < this.model.mounted) return this.showBlock(id);
    // Far below what is shown, the note down to it is built a part per task first.
    if (this.model.unitsWithin(this.model.mounted, ADD_AT_ONCE_CHARS) > unit - this.model.mounted) {
      this.addUnits(unit + 1 - this.model.mounted);
      return this.showBlock(id);
    }
    this.cancelJump = this.addInPartsThen(unit + 1, () => {
      this.cancelJump = null;
      this.showBlock(id);
    });
    return true;
  }

  private showBlock(id: string): boolean {
    const drawn = this.blockElement(id);
    const far = this.far !== null && (!drawn || isFarBlock(drawn));
    try {
      this.editor.focus();
      this.editor.transact((tr: Transaction) => {
        this.editor.setTextCursorPosition(id, 'start');
        // A block left out of the page goes in with its surroundings in this same change, and the
        // page is laid out once; placed without a scroll, the caret left the page to be laid out
        // for the scroll below and then, with the surroundings drawn after it, again.
        if (far) tr.scrollIntoView();
      });
    } catch {
      return false;
    }
    // The block holding the caret is in the page now: it is scrolled to at once, so that the
    // frame after a far jump (which lays out every block just added) already shows it, instead of
    // the note's start and then, one costly frame later, the heading.
    const reveal = () => {
      const element = this.blockElement(id);
      if (!element) return false;
      this.scrollToTop(id);
      this.flash(element);
      return true;
    };
    if (!reveal()) requestAnimationFrame(reveal);
    return true;
  }

  private blockElement(id: string): Element | null {
    return this.options.element.querySelector(`[data-id="${CSS.escape(id)}"]`);
  }

  /**
   * Scrolls the block `id` smoothly to the top of the view. In a long note the blocks the scroll
   * passes are put into the page on the way, at heights that differ from the boxes they replace;
   * the view is then kept in place by setting its scroll position, which ends the smooth scroll
   * short of the block (or the block moves from where the scroll was going). So once the view
   * stands still, the block is scrolled to again, until it is at the top or the view can go no
   * further. Input from the reader (a wheel, a key, a click) leaves the view where it is.
   */
  private scrollToTop(id: string): void {
    this.stopScroll?.();
    const scroller = scrollParent(this.options.element);
    const area = () => (scroller ? scroller.getBoundingClientRect().top : 0);
    const position = () => (scroller ? scroller.scrollTop : window.scrollY);
    const furthest = () =>
      scroller ? scroller.scrollHeight - scroller.clientHeight : document.documentElement.scrollHeight - window.innerHeight;
    let tries = 0;
    let last = Number.NaN;
    let still = 0;
    let frame = 0;
    const stop = () => {
      cancelAnimationFrame(frame);
      for (const type of ['wheel', 'keydown', 'mousedown', 'touchstart']) window.removeEventListener(type, stop, true);
      if (this.stopScroll === stop) this.stopScroll = null;
    };
    const scroll = () => {
      const element = this.blockElement(id);
      if (!element || tries >= SCROLL_TRIES) return stop();
      const offset = element.getBoundingClientRect().top - area();
      const at = position();
      // At the top already, or as far as the view goes that way.
      if (tries > 0 && (Math.abs(offset) <= 1 || (offset > 0 && at >= furthest() - 1) || (offset < 0 && at <= 0))) return stop();
      // A block more than a view away is first brought into the view at once, half a view from
      // its top: the smooth scroll then shows the last stretch only, as long for a far heading
      // as for a near one (over a whole long note it took half a second to bring the heading in,
      // putting every block it passed into the page on the way).
      const height = scroller ? scroller.clientHeight : window.innerHeight;
      if (tries === 0 && Math.abs(offset) > height) {
        const to = at + offset - Math.sign(offset) * (height / 2);
        if (scroller) scroller.scrollTop = to;
        else window.scrollTo(0, to);
      }
      tries++;
      still = 0;
      last = Number.NaN;
      element.scrollIntoView({ behavior: 'smooth', block: 'start' });
      frame = requestAnimationFrame(watch);
    };
    const watch = () => {
      if (this.destroyed) return stop();
      const at = position();
      still = at === last ? still + 1 : 0;
      last = at;
      if (still >= STILL_FRAMES) scroll();
      else frame = requestAnimationFrame(watch);
    };
    for (const type of ['wheel', 'keydown', 'mousedown', 'touchstart']) window.addEventListener(type, stop, { capture: true, passive: true });
    this.stopScroll = stop;
    scroll();
  }

  private flash(element: Element): void {
    if (this.flashed) {
      clearTimeout(this.flashed.timer);
      this.flashed.element.classList.remove(FLASH_CLASS);
    }
    // Reading the layout restarts the animation on an element that was flashing already.
    void (element as HTMLElement).offsetWidth;
    element.classList.add(FLASH_CLASS);
    const timer = setTimeout(() => {
      element.classList.remove(FLASH_CLASS);
      this.flashed = null;
    }, FLASH_MS);
    this.flashed = { element, timer };
  }

  insertLink(href: string, text: string): void {
    try {
      if (this.editor.getSelectedText().trim() !== '') {
        this.editor.createLink(href);
      } else {
        this.editor.insertInlineContent([{ type: 'link', href, content: text }, ' '] as never);
      }
      this.editor.focus();
    } catch (failure) {
      console.error('[Editor] insertLink failed', failure);
    }
  }

  destroy(): void {
    this.destroyed = true;
    this.headingSearch?.stop();
    this.far?.destroy();
    this.stopWatching();
    this.options.element.style.paddingBottom = '';
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    if (this.flashed) clearTimeout(this.flashed.timer);
    this.stopScroll?.();
    keepSharedStyles(this.editor);
    this.editor.unmount();
  }

  /** Torn down, its editor kept as the spare for the next view of its colour scheme and language. */
  park(): void {
    this.destroy();
    this.hooks.note = () => ({});
    this.hooks.onFollowLink = undefined;
    spare = { editor: this.editor, scheme: this.options.scheme, locale: this.options.locale, hooks: this.hooks };
  }
}

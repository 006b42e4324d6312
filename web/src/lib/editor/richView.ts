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
import { markFirstScreen } from '$lib/page/firstScreen';

type Library = typeof import('./library');
type LibraryEditor = ReturnType<Library['BlockNoteEditor']['create']>;

/**
 * The live document of a torn-down rich view, restored when it is re-created for a new language
 * or colour scheme: its body as written at teardown, read again the same way.
 */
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

// The Markdown reader is set up while the interface is idle, before the first note is opened.
if (typeof requestIdleCallback === 'function') {
  requestIdleCallback(() => {
    try {
      warmUpReader();
    } catch (failure) {
      console.error('[Editor] setting up the Markdown reader failed', failure);
    }
  });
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
function keepRefusedBlocksAsSource(library: Library, scheme: ColorScheme, model: SourceModel): void {
  let checker = checkers.get(scheme);
  if (!checker) {
    checker = library.BlockNoteEditor.create({ schema: library.buildQuivetSchema(scheme) });
    checkers.set(scheme, checker);
  }
  const schema = checker.pmSchema;
  model.blocks.forEach((block, index) => {
    try {
      (library.blockToNode(block as never, schema) as { check(): void }).check();
    } catch (failure) {
      console.error('[Editor] a block could not be shown; showing its source', failure);
      model.keepAsSource(index);
    }
  });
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

const FLASH_CLASS = 'is-search-flash';
const FLASH_MS = 2200;

export class RichView {
  private cleanups: Array<() => void> = [];
  private flashed: { element: Element; timer: ReturnType<typeof setTimeout> } | null = null;
  private written: Doc | null = null;
  private writtenBody: string | null = null;
  /** The menus and toolbars drawn over this view. */
  menus: EditorMenus | null = null;
  /** Pictures of this view: their hooks, drops, slash insertion and toolbar. */
  images: RichImages | null = null;

  private constructor(
    private editor: LibraryEditor,
    private options: RichViewOptions,
    private model: SourceModel,
    private library: Library
  ) {}

  get locale(): Locale {
    return this.options.locale;
  }

  get scheme(): ColorScheme {
    return this.options.scheme;
  }

  /** Null when `cancelled` turned true while the library was loading or the document was built. */
  static async create(options: RichViewOptions, source: RichViewSource, cancelled: () => boolean): Promise<RichView | null> {
    const library = await loadLibrary();
    if (cancelled()) return null;
    // The document is built before the editor and handed over as its initial content: inserting
    // thousands of blocks into a live editor costs many times more than creating it with them.
    performance.mark('quivet:editor-read-start');
    const body = 'carry' in source ? source.carry.body : source.body;
    const note = options.note ?? (() => ({}));
    const model = new SourceModel(body);
    const blocks = model.blocks;
    performance.mark('quivet:editor-read-end');
    if (cancelled()) return null;
    const createEditor = () => library.BlockNoteEditor.create({
      schema: library.buildQuivetSchema(options.scheme),
      setIdAttribute: true,
      dictionary: options.locale === 'fr' ? library.libraryFrench : library.libraryEnglish,
      initialContent: blocks.length > 0 ? (blocks as never) : undefined,
      // Markdown characters typed as text stay text (and are written escaped); the marks come
      // from the toolbar and shortcuts. The block shortcuts ("# ", "- ") are the library's own.
      _tiptapOptions: { enableInputRules: false },
      ...imageHooks(note),
      links: {
        // A plain click only places the caret; Cmd or Ctrl follows the link through the app.
        onClick: (event: MouseEvent) => {
          if (!(event.metaKey || event.ctrlKey)) return false;
          const anchor = (event.target as Element | null)?.closest?.('a[href]');
          const href = anchor?.getAttribute('href');
          event.preventDefault();
          if (href) options.onFollowLink?.(href);
          return true;
        }
      }
    });
    let editor: LibraryEditor;
    try {
      editor = createEditor();
    } catch (failure) {
      console.error('[Editor] the library refused the document; checking it block by block', failure);
      keepRefusedBlocksAsSource(library, options.scheme, model);
      editor = createEditor();
    }
    performance.mark('quivet:editor-created');
    mountDetached(editor, options.element);
    // Marks for the benchmark: reading the note, then creating and mounting the editor.
    performance.mark('quivet:editor-mounted');
    markFirstScreen();
    model.bind(topNodes(editor.prosemirrorState.doc));
    const view = new RichView(editor, options, model, library);
    let loaded = false;
    view.cleanups.push(
      editor.onChange(() => {
        // Showing a note is never an edit: notifications raised while it is being shown are dropped.
        if (loaded) options.onEdit();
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
    if ('carry' in source) view.restore(source.carry);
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
    return view;
  }

  private restore(carry: CarryOver): void {
    if (carry.cursorBlockId && this.editor.getBlock(carry.cursorBlockId)) {
      try {
        this.editor.setTextCursorPosition(carry.cursorBlockId, 'start');
      } catch (failure) {
        console.error('[Editor] restoring the caret failed', failure);
      }
    }
    requestAnimationFrame(() => this.options.restoreScroll?.(carry.scrollTop));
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

  /** Shows the heading of the outline at `index` with text `text`; false when none was shown. */
  showHeading(index: number, text: string): boolean {
    const headings: BlockLike[] = [];
    const walk = (blocks: BlockLike[]) => {
      for (const block of blocks) {
        if (block.type === 'heading') headings.push(block);
        if (Array.isArray(block.children)) walk(block.children);
      }
    };
    walk(this.editor.document as unknown as BlockLike[]);
    const wanted = normalizeHeadingText(text);
    const matches = wanted === '' ? [] : headings.filter((block) => normalizeHeadingText(blockText(block)) === wanted);
    let target: BlockLike | undefined;
    if (matches.length === 1) target = matches[0];
    else if (matches.length > 1) target = matches.includes(headings[index]) ? headings[index] : matches[0];
    else target = headings[index];
    return target ? this.showBlock(String(target.id)) : false;
  }

  private showBlock(id: string): boolean {
    try {
      this.editor.focus();
      this.editor.setTextCursorPosition(id, 'start');
    } catch {
      return false;
    }
    requestAnimationFrame(() => {
      const element = this.options.element.querySelector(`[data-id="${CSS.escape(id)}"]`);
      if (!element) return;
      element.scrollIntoView({ behavior: 'smooth', block: 'start' });
      this.flash(element);
    });
    return true;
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
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    if (this.flashed) clearTimeout(this.flashed.timer);
    this.editor.unmount();
  }
}

// The state of the rich view's menus and toolbars, fed by the library's extension stores, and
// the actions they carry out on the library editor. One instance lives as long as one rich view;
// the Svelte surfaces only read its state and call its methods.
import type { BlockNoteEditor } from '@blocknote/core';
import { t } from '$lib/i18n';
import { toast } from '$lib/stores/toast.svelte';
import { openExternalUrl } from '$lib/links/externalLink';
import type * as LibraryModule from '../library';
import { selectedImage } from '../images/imageToolbar.svelte';
import { scrollParent } from '../scrollParent';
import {
  offeredSlashItems,
  selectionBlockType,
  toRect,
  transformFor,
  transformUpdate,
  rememberCell,
  isLinkShortcut,
  type BlockTypeKey,
  type Rect
} from './menuLogic';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyEditor = BlockNoteEditor<any, any, any>;
type Library = typeof LibraryModule;
type Unsubscribe = () => void;
interface BlockRef {
  id: string;
  type: string;
  props?: Record<string, unknown>;
}

export interface SlashItem {
  key: string;
  title: string;
  subtext?: string;
  aliases?: string[];
  group?: string;
  badge?: string;
  onItemClick: () => void;
}

export interface SlashMenuState {
  show: boolean;
  referencePos: Rect | null;
  query: string;
  triggerCharacter: string;
  items: SlashItem[];
}

export interface FormattingState {
  visible: boolean;
  reference: Rect | null;
  marks: { bold: boolean; italic: boolean; strike: boolean; code: boolean };
  linkHref: string | null;
  blockType: BlockTypeKey;
  typeMenuOpen: boolean;
}

export interface SideMenuState {
  show: boolean;
  referencePos: Rect;
  block: BlockRef;
}

export interface TableHandlesState {
  show: boolean;
  cell: Rect | null;
  table: Rect;
  blockId: string;
  showAddRow: boolean;
  showAddColumn: boolean;
  row: number | undefined;
  col: number | undefined;
}

export interface LinkToolbarState {
  show: boolean;
  link: { href: string; text: string; position: Rect; from: number };
}

export interface MenuOptions {
  /** The library's slash items alone, as the library offers them (the probe page). */
  libraryItemsOnly?: boolean;
  /** Follows a link through the application (a note in a tab, a web address in the browser). */
  onFollowLink?: (href: string) => void;
  /** Asks for a picture and puts it in place of, or after, the block `blockId`. */
  onInsertImage?: (blockId: string | null) => void;
}

const NO_MARKS = { bold: false, italic: false, strike: false, code: false };
const HIDDEN_FORMATTING: FormattingState = {
  visible: false,
  reference: null,
  marks: NO_MARKS,
  linkHref: null,
  blockType: 'paragraph',
  typeMenuOpen: false
};

/** The rectangle of the page's text selection, or null when it is collapsed or empty. */
function selectionRectangle(): Rect | null {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const rect = selection.getRangeAt(0).getBoundingClientRect();
  if (rect.width === 0 && rect.height === 0) return null;
  return toRect(rect);
}

export class EditorMenus {
  slash = $state<SlashMenuState | null>(null);
  formatting = $state<FormattingState>({ ...HIDDEN_FORMATTING });
  side = $state.raw<SideMenuState | null>(null);
  /** The side menu's transform menu, opened by a click on the handle. */
  transformMenu = $state.raw<{ x: number; y: number; block: BlockRef } | null>(null);
  table = $state.raw<TableHandlesState | null>(null);
  link = $state.raw<LinkToolbarState | null>(null);
  /**
   * Raised each time the link toolbar is opened by its shortcut: its address field takes the
   * focus then, and only then (a click into a link's text leaves the caret there, to edit the text).
   */
  linkFieldWanted = $state(0);
  /** The top of the editor's visible area on the screen: menus never go above it, over the window's top bar. */
  areaTop = $state(0);

  private unsubscribes: Unsubscribe[] = [];
  private formattingShown = false;
  /** The link whose toolbar was closed (Escape, an edit): it stays closed while the caret is in it. */
  private dismissedLink: number | null = null;

  constructor(
    readonly editor: AnyEditor,
    private library: Library,
    private options: MenuOptions = {}
  ) {
    this.wireSlashMenu();
    this.wireFormattingToolbar();
    this.wireSideMenu();
    this.wireTableHandles();
    this.unsubscribes.push(
      editor.onSelectionChange(() => {
        if (this.formattingShown) this.refreshFormatting();
        this.refreshLink();
      })
    );
    this.refreshLinkOnFocus();
    this.followScrolling();
    this.watchLinkShortcut();
  }

  /** Ctrl+Shift+K (Cmd on a Mac) with the caret in a link opens its toolbar with the address field focused. */
  private watchLinkShortcut(): void {
    const dom = this.editor.prosemirrorView?.dom;
    if (!dom) return;
    const onKey = (event: KeyboardEvent) => {
      if (!isLinkShortcut(event)) return;
      if (!this.openLinkToolbar()) return;
      event.preventDefault();
      event.stopPropagation();
    };
    dom.addEventListener('keydown', onKey, true);
    this.unsubscribes.push(() => dom.removeEventListener('keydown', onKey, true));
  }

  /**
   * The formatting toolbar follows its selection as the note scrolls, and hides while the
   * selection is out of the editor's visible area (it stayed over unrelated lines).
   */
  private followScrolling(): void {
    let frame = 0;
    const onScroll = () => {
      if (!this.formatting.visible) return;
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        if (this.formatting.visible) this.formatting = { ...this.formatting, reference: this.visibleSelection() };
      });
    };
    document.addEventListener('scroll', onScroll, true);
    this.unsubscribes.push(() => {
      cancelAnimationFrame(frame);
      document.removeEventListener('scroll', onScroll, true);
    });
  }

  /** The selection's rectangle while some of it is inside the editor's visible area, else null. */
  private visibleSelection(): Rect | null {
    const rect = selectionRectangle();
    const dom = this.editor.prosemirrorView?.dom as HTMLElement | undefined;
    if (!rect || !dom) return rect;
    const parent = scrollParent(dom);
    const area = parent ? parent.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
    const top = Math.max(area.top, this.areaTop);
    return rect.bottom <= top || rect.top >= area.bottom ? null : rect;
  }

  /**
   * A click that puts the caret where it already was (a note opened on a link has it at that
   * link's start) changes no selection: the focus brings the toolbar up then, once the click's own
   * selection is in.
   */
  private refreshLinkOnFocus(): void {
    const dom = this.editor.prosemirrorView?.dom;
    if (!dom) return;
    let frame = 0;
    const onFocus = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => this.refreshLink());
    };
    dom.addEventListener('focus', onFocus);
    this.unsubscribes.push(() => {
      cancelAnimationFrame(frame);
      dom.removeEventListener('focus', onFocus);
    });
  }

  private get suggestionMenu() {
    return this.editor.getExtension(this.library.SuggestionMenu);
  }

  private get sideMenu() {
    return this.editor.getExtension(this.library.SideMenuExtension);
  }

  private get tableHandles() {
    return this.editor.getExtension(this.library.TableHandlesExtension);
  }

  private get linkToolbar() {
    return this.editor.getExtension(this.library.LinkToolbarExtension);
  }

  // --- Slash menu ---------------------------------------------------------------------------

  private wireSlashMenu(): void {
    const menu = this.suggestionMenu;
    if (!menu) return;
    try {
      menu.addSuggestionMenu({ triggerCharacter: '/' });
    } catch {
      // Already registered for this editor.
    }
    this.unsubscribes.push(
      menu.store.subscribe(({ currentVal }) => {
        if (!currentVal?.show) {
          this.slash = null;
          return;
        }
        this.slash = {
          show: true,
          referencePos: toRect(currentVal.referencePos),
          query: currentVal.query ?? '',
          triggerCharacter: currentVal.triggerCharacter,
          items: this.slashItems(currentVal.query ?? '')
        };
      })
    );
  }

  /** The items for `query`, rebuilt at every update so they follow the current texts. */
  slashItems(query: string): SlashItem[] {
    const libraryItems = this.library.getDefaultSlashMenuItems(this.editor) as SlashItem[];
    const items = this.options.libraryItemsOnly ? libraryItems : offeredSlashItems(libraryItems, this.ownSlashItems(libraryItems));
    return this.library.filterSuggestionItems(items, query);
  }

  private ownSlashItems(libraryItems: readonly SlashItem[]): SlashItem[] {
    const own: SlashItem[] = [];
    const group = libraryItems.find((item) => item.key === 'code_block')?.group;
    // The diagram item exists once the schema has a diagram block.
    if ('mermaid' in this.editor.schema.blockSchema) {
      own.push({
        key: 'mermaid',
        title: t('editor.mermaid.slashTitle'),
        subtext: t('editor.mermaid.slashSubtext'),
        aliases: t('editor.mermaid.slashAlias').split(/\s+/).filter(Boolean),
        group,
        onItemClick: () => {
          this.library.insertOrUpdateBlockForSlashMenu(this.editor, { type: 'mermaid', props: { code: '' } } as never);
        }
      });
    }
    const insertImage = this.options.onInsertImage;
    if (insertImage) {
      own.push({
        key: 'image',
        title: t('image.slashTitle'),
        subtext: t('image.slashSubtext'),
        aliases: t('image.slashAlias').split(/\s+/).filter(Boolean),
        group,
        onItemClick: () => {
          // The picker answers later: the block that held the slash is remembered now.
          let blockId: string | null = null;
          try {
            blockId = this.editor.getTextCursorPosition().block.id;
          } catch {
            // No caret: the picture goes after whatever block has it by then.
          }
          insertImage(blockId);
        }
      });
    }
    return own;
  }

  pickSlashItem(item: SlashItem): void {
    const menu = this.suggestionMenu;
    try {
      menu?.clearQuery();
      item.onItemClick();
    } catch (failure) {
      console.error('[Editor] slash item failed', failure);
    } finally {
      menu?.closeMenu();
      this.slash = null;
    }
  }

  closeSlashMenu(): void {
    this.suggestionMenu?.closeMenu();
    this.slash = null;
  }

  // --- Formatting toolbar -------------------------------------------------------------------

  private wireFormattingToolbar(): void {
    const toolbar = this.editor.getExtension(this.library.FormattingToolbarExtension);
    if (!toolbar) return;
    this.unsubscribes.push(
      toolbar.store.subscribe(({ currentVal }) => {
        this.formattingShown = currentVal;
        this.refreshFormatting();
      })
    );
  }

  /** The blocks the selection touches, or the caret's block. */
  private coveredBlocks(): BlockRef[] {
    try {
      const selection = this.editor.getSelection();
      if (selection && selection.blocks.length > 0) return selection.blocks as BlockRef[];
      return [this.editor.getTextCursorPosition().block as BlockRef];
    } catch {
      return [];
    }
  }

  refreshFormatting(): void {
    // A selected picture has the image toolbar instead; the text marks mean nothing for it.
    if (!this.formattingShown || selectedImage(this.editor)) {
      this.formatting = { ...HIDDEN_FORMATTING };
      return;
    }
    let marks = NO_MARKS;
    let linkHref: string | null = null;
    try {
      const styles = this.editor.getActiveStyles() as Record<string, unknown>;
      marks = { bold: !!styles.bold, italic: !!styles.italic, strike: !!styles.strike, code: !!styles.code };
      linkHref = this.editor.getSelectedLinkUrl() ?? null;
    } catch (failure) {
      console.error('[Editor] reading the selection failed', failure);
    }
    this.formatting = {
      visible: true,
      reference: this.visibleSelection(),
      marks,
      linkHref,
      blockType: selectionBlockType(this.coveredBlocks()),
      typeMenuOpen: this.formatting.typeMenuOpen
    };
  }

  toggleMark(mark: 'bold' | 'italic' | 'strike' | 'code'): void {
    try {
      this.editor.toggleStyles({ [mark]: true } as never);
    } catch (failure) {
      console.error('[Editor] toggleStyles failed', failure);
    }
    this.refreshFormatting();
  }

  applyLink(url: string): void {
    const href = url.trim();
    if (href === '') return;
    try {
      this.editor.createLink(href);
    } catch (failure) {
      console.error('[Editor] createLink failed', failure);
    }
    this.refreshFormatting();
  }

  openSelectedLink(): void {
    if (this.formatting.linkHref) void openExternalUrl(this.formatting.linkHref.trim());
  }

  copySelection(): void {
    const selection = window.getSelection();
    if (!selection || selection.isCollapsed) return;
    try {
      if (document.execCommand('copy')) toast.success(t('formattingToolbar.toast.selectionCopied'));
      else toast.error(t('formattingToolbar.error.copyFailed'));
    } catch (failure) {
      console.error('[formatting-toolbar] copy failed', failure);
      toast.error(t('formattingToolbar.error.copyFailed'));
    }
  }

  setTypeMenuOpen(open: boolean): void {
    this.formatting = { ...this.formatting, typeMenuOpen: open };
  }

  /** Turns every covered block into `key`'s type in one transaction, so one undo reverts it. */
  transformSelection(key: Exclude<BlockTypeKey, 'mixed'>): void {
    this.setTypeMenuOpen(false);
    const ids = this.coveredBlocks().map((block) => block.id);
    const update = transformUpdate(transformFor(key));
    try {
      this.editor.transact(() => {
        for (const id of ids) this.editor.updateBlock(id, update as never);
      });
    } catch (failure) {
      console.error('[Editor] multi-block transform failed', failure);
    }
    this.refreshFormatting();
  }

  // --- Side menu ----------------------------------------------------------------------------

  private wireSideMenu(): void {
    const menu = this.sideMenu;
    if (!menu) return;
    this.unsubscribes.push(
      menu.store.subscribe(({ currentVal }) => {
        const rect = toRect(currentVal?.referencePos);
        this.side = currentVal?.show && rect ? { show: true, referencePos: rect, block: currentVal.block as BlockRef } : null;
      })
    );
  }

  setSideMenuElement(element: HTMLElement | undefined): void {
    this.sideMenu?.setMenuElement(element);
  }

  freezeSideMenu(): void {
    this.sideMenu?.freezeMenu();
  }

  unfreezeSideMenu(): void {
    if (!this.transformMenu) this.sideMenu?.unfreezeMenu();
  }

  blockDragStart(event: DragEvent, block: BlockRef): void {
    const menu = this.sideMenu;
    if (!menu) return;
    menu.blockDragStart({ dataTransfer: event.dataTransfer, clientY: event.clientY }, block as never);
    menu.freezeMenu();
  }

  blockDragEnd(): void {
    const menu = this.sideMenu;
    if (!menu) return;
    menu.blockDragEnd();
    menu.unfreezeMenu();
  }

  insertParagraphAfter(block: BlockRef): void {
    try {
      const [inserted] = this.editor.insertBlocks([{ type: 'paragraph' }] as never, block.id, 'after');
      this.editor.setTextCursorPosition(inserted.id, 'start');
      this.editor.focus();
    } catch (failure) {
      console.error('[Editor] insertBlocks failed', failure);
    }
  }

  /** Selects the whole block as a node, so that Backspace or Delete removes it. */
  selectBlock(block: BlockRef): void {
    try {
      const view = this.editor.prosemirrorView;
      const element = this.editor.domElement?.querySelector(`[data-id="${CSS.escape(block.id)}"]`);
      if (!element) throw new Error(`no element for block ${block.id}`);
      const resolved = view.state.doc.resolve(view.posAtDOM(element, 0));
      let depth = 1;
      for (let level = resolved.depth; level > 0; level--) {
        const name = resolved.node(level).type.name.toLowerCase();
        if (name.includes('blockcontainer') || name.includes('column')) {
          depth = level;
          break;
        }
      }
      this.editor._tiptapEditor.commands.setNodeSelection(resolved.before(depth));
      this.editor.focus();
    } catch (failure) {
      console.error('[Editor] block node-selection failed', failure);
    }
  }

  openTransformMenu(x: number, y: number, block: BlockRef): void {
    this.sideMenu?.freezeMenu();
    this.transformMenu = { x, y, block };
  }

  closeTransformMenu(): void {
    this.transformMenu = null;
    this.sideMenu?.unfreezeMenu();
  }

  transformBlock(block: BlockRef, key: Exclude<BlockTypeKey, 'mixed'>): void {
    try {
      this.editor.updateBlock(block.id, transformUpdate(transformFor(key)) as never);
    } catch (failure) {
      console.error('[Editor] updateBlock failed', failure);
    }
  }

  removeBlock(block: BlockRef): void {
    try {
      this.editor.removeBlocks([block.id]);
    } catch (failure) {
      console.error('[Editor] removeBlocks failed', failure);
    }
  }

  // --- Table handles ------------------------------------------------------------------------

  private wireTableHandles(): void {
    const handles = this.tableHandles;
    if (!handles) return;
    this.unsubscribes.push(
      handles.store.subscribe(({ currentVal }) => {
        const table = toRect(currentVal?.referencePosTable);
        if (!currentVal?.show || !table) {
          this.table = null;
          return;
        }
        const previous = this.table ? { blockId: this.table.blockId, row: this.table.row, col: this.table.col } : null;
        const cell = rememberCell(previous, currentVal.block.id, currentVal.rowIndex, currentVal.colIndex);
        this.table = {
          show: true,
          cell: toRect(currentVal.referencePosCell),
          table,
          blockId: cell.blockId,
          showAddRow: currentVal.showAddOrRemoveRowsButton,
          showAddColumn: currentVal.showAddOrRemoveColumnsButton,
          row: cell.row,
          col: cell.col
        };
      })
    );
  }

  freezeTableHandles(): void {
    this.tableHandles?.freezeHandles();
  }

  unfreezeTableHandles(): void {
    this.tableHandles?.unfreezeHandles();
  }

  tableDragStart(event: DragEvent, orientation: 'row' | 'col'): void {
    const handles = this.tableHandles;
    if (!handles) return;
    if (orientation === 'row') handles.rowDragStart({ dataTransfer: event.dataTransfer, clientY: event.clientY });
    else handles.colDragStart({ dataTransfer: event.dataTransfer, clientX: event.clientX });
    handles.freezeHandles();
  }

  tableDragEnd(): void {
    const handles = this.tableHandles;
    if (!handles) return;
    handles.dragEnd();
    handles.unfreezeHandles();
  }

  addTableRow(): void {
    const row = this.table?.row;
    if (row === undefined) return;
    try {
      this.tableHandles?.addRowOrColumn(row, { orientation: 'row', side: 'below' });
    } catch (failure) {
      console.error('[Editor] addRowOrColumn failed', failure);
    }
  }

  addTableColumn(): void {
    const col = this.table?.col;
    if (col === undefined) return;
    try {
      this.tableHandles?.addRowOrColumn(col, { orientation: 'column', side: 'right' });
    } catch (failure) {
      console.error('[Editor] addRowOrColumn failed', failure);
    }
  }

  // --- Link toolbar -------------------------------------------------------------------------

  refreshLink(): void {
    // Only a caret the user put in a link brings the toolbar up. A note opened on a link (its
    // caret at its start, without focus) showed it over the lines below, its field taking the
    // keys the user typed next.
    if (!this.link && !this.editor.isFocused()) return;
    try {
      const found = this.linkToolbar?.getLinkAtSelection();
      const position = toRect(found?.position);
      if (!found || !position) {
        this.dismissedLink = null;
        this.link = null;
        return;
      }
      if (this.dismissedLink === found.range.from) {
        this.link = null;
        return;
      }
      this.dismissedLink = null;
      this.link = { show: true, link: { href: found.mark.attrs.href ?? '', text: found.text, position, from: found.range.from } };
    } catch {
      this.link = null;
    }
  }

  /**
   * Shows the toolbar of the link at the caret, even one dismissed with Escape, and asks for its
   * address field to take the focus. False when the caret is in no link.
   */
  openLinkToolbar(): boolean {
    this.dismissedLink = null;
    this.refreshLink();
    if (!this.link) return false;
    this.linkFieldWanted++;
    return true;
  }

  /** Hides the link toolbar until the caret leaves that link. */
  dismissLink(): void {
    if (this.link) this.dismissedLink = this.link.link.from;
    this.link = null;
  }

  editLink(url: string): void {
    const current = this.link?.link;
    const href = url.trim();
    if (!current || href === '') return;
    this.dismissLink();
    try {
      this.linkToolbar?.editLink(href, current.text, current.from);
    } catch (failure) {
      console.error('[Editor] editLink failed', failure);
    }
  }

  deleteLink(): void {
    const current = this.link?.link;
    if (!current) return;
    this.link = null;
    try {
      this.linkToolbar?.deleteLink(current.from);
    } catch (failure) {
      console.error('[Editor] deleteLink failed', failure);
    }
  }

  followLink(href: string): void {
    const target = href.trim();
    if (target) this.options.onFollowLink?.(target);
  }

  destroy(): void {
    for (const unsubscribe of this.unsubscribes.splice(0)) unsubscribe();
    this.slash = null;
    this.formatting = { ...HIDDEN_FORMATTING };
    this.side = null;
    this.transformMenu = null;
    this.table = null;
    this.link = null;
  }
}

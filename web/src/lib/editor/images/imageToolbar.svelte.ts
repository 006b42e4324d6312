// The state of the image toolbar over one rich view: shown while an image block is selected as
// a node, with that image's alternative text and width, and the updates it makes to the block.
import type { BlockNoteEditor } from '@blocknote/core';
import { toRect, type Rect } from '../menus/menuLogic';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyEditor = BlockNoteEditor<any, any, any>;

export interface ImageToolbarState {
  show: true;
  blockId: string;
  alt: string;
  /** Pixels, or null for full width. */
  width: number | null;
  position: Rect;
}

export const WIDTH_PRESETS = { small: 240, medium: 400, large: 640 } as const;

/** The selected image block and its element, when the selection is exactly one image block as a node. */
export function selectedImage(editor: AnyEditor): { id: string; element: Element; props: Record<string, unknown> } | null {
  try {
    return readSelectedImage(editor);
  } catch {
    return null;
  }
}

function readSelectedImage(editor: AnyEditor): { id: string; element: Element; props: Record<string, unknown> } | null {
  const view = editor.prosemirrorView;
  const selection = view?.state.selection as { from: number; node?: unknown } | undefined;
  if (!view || !selection || !selection.node) return null;
  const element = view.nodeDOM(selection.from) as Element | null;
  const id = element?.closest?.('[data-id]')?.getAttribute('data-id');
  if (!element || !id) return null;
  const block = editor.getBlock(id) as { type: string; props: Record<string, unknown> } | undefined;
  return block && block.type === 'image' ? { id, element, props: block.props } : null;
}

export class ImageToolbar {
  state = $state.raw<ImageToolbarState | null>(null);

  constructor(readonly editor: AnyEditor) {}

  /** Reads the selection again: a single selected image block shows the toolbar, anything else hides it. */
  refresh(): void {
    try {
      this.state = this.read();
    } catch {
      this.state = null;
    }
  }

  private read(): ImageToolbarState | null {
    const image = selectedImage(this.editor);
    if (!image) return null;
    const picture = image.element.querySelector('img') ?? image.element;
    const position = toRect(picture.getBoundingClientRect());
    if (!position) return null;
    const width = image.props.previewWidth;
    return {
      show: true,
      blockId: image.id,
      alt: typeof image.props.name === 'string' ? image.props.name : '',
      width: typeof width === 'number' && Number.isFinite(width) ? width : null,
      position
    };
  }

  hide(): void {
    this.state = null;
  }

  /**
   * Stores `text`, trimmed, as the alternative text of the image `blockId` when it differs from
   * the current one. The block is named by the caller: the selection may have moved on by the
   * time the field lets go of the focus.
   */
  commitAlt(blockId: string, text: string): void {
    const alt = text.trim();
    try {
      const block = this.editor.getBlock(blockId) as { type: string; props: Record<string, unknown> } | undefined;
      if (!block || block.type !== 'image' || (block.props.name ?? '') === alt) return;
      this.editor.updateBlock(blockId, { props: { name: alt } } as never);
    } catch (failure) {
      console.error('[Editor] image alt update failed', failure);
    }
    this.refresh();
  }

  /** A width in pixels, or null for full width. */
  setWidth(width: number | null): void {
    const current = this.state;
    if (!current) return;
    try {
      this.editor.updateBlock(current.blockId, { props: { previewWidth: width ?? undefined } } as never);
    } catch (failure) {
      console.error('[Editor] image width update failed', failure);
    }
    this.refresh();
  }
}

// Images in one rich view: the library hooks that show vault pictures and store pasted ones, the
// drop of several pictures at once, the picture chosen from the slash menu, the deletion of
// pictures removed again, and the image toolbar's state.
import type { BlockNoteEditor } from '@blocknote/core';
import { t } from '$lib/i18n';
import { toast } from '$lib/stores/toast.svelte';
import { failureDetail } from '$lib/i18n/failures';
import { displayAssetUrl } from './assetCache';
import { isImageFile } from './assets';
import { ImageToolbar } from './imageToolbar.svelte';
import { sessionImageAssets } from './sessionAssets';
import { pickImageFile, writeImageAsset, writeImageAssets } from './writeAssets';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyEditor = BlockNoteEditor<any, any, any>;

/** The note a rich view shows; either may be missing (a page without a vault). */
export type NoteContext = () => { vaultId?: string; notePath?: string };

/** Stores one picture in the assets folder; a failure is logged and shown, then thrown again. */
async function writeReportingFailure(file: File): Promise<string | null> {
  try {
    return await writeImageAsset(file);
  } catch (failure) {
    console.error('[Editor] image write failed', failure);
    toast.error(t('image.insertFailed'), { details: failureDetail(failure) });
    throw failure;
  }
}

/** The options handed to the library when the editor is created. */
export function imageHooks(context: NoteContext) {
  return {
    resolveFileUrl: (url: string): Promise<string> => {
      const { vaultId, notePath } = context();
      return displayAssetUrl(vaultId ?? '', notePath ?? '', url);
    },
    uploadFile: async (file: File): Promise<string> => {
      if (!isImageFile(file)) throw new Error('unsupported-file');
      const href = await writeReportingFailure(file);
      if (href === null) throw new Error('image-write-refused');
      return href;
    }
  };
}

interface PmNode {
  type: { name: string };
  attrs: Record<string, unknown>;
  descendants(visit: (node: PmNode) => boolean | void): void;
}

/**
 * The destinations of every picture in the document, inline ones included, read from the
 * editor's own nodes: no conversion of the document, whatever its size.
 */
export function documentImageHrefs(doc: PmNode): Set<string> {
  const hrefs = new Set<string>();
  doc.descendants((node) => {
    const name = node.type.name;
    if (name === 'image' || name === 'inlineImage') {
      const url = node.attrs.url;
      if (typeof url === 'string' && url !== '') hrefs.add(url);
      return false;
    }
    return true;
  });
  return hrefs;
}

function blockIdAt(target: EventTarget | null): string | null {
  return (target as Element | null)?.closest?.('[data-id]')?.getAttribute('data-id') ?? null;
}

function caretBlockId(editor: AnyEditor): string | null {
  try {
    return editor.getTextCursorPosition().block.id;
  } catch {
    return null;
  }
}

export class RichImages {
  readonly toolbar: ImageToolbar;
  private cleanups: Array<() => void> = [];
  private destroyed = false;

  constructor(
    private editor: AnyEditor,
    private element: HTMLElement,
    private context: NoteContext
  ) {
    this.toolbar = new ImageToolbar(editor);
    this.cleanups.push(
      editor.onChange(() => this.reconcile()),
      editor.onSelectionChange(() => this.toolbar.refresh())
    );
    const onDrop = (event: DragEvent) => void this.onDrop(event);
    element.addEventListener('drop', onDrop, true);
    // The toolbar is fixed on the screen: it follows its picture when the note scrolls.
    const onScroll = () => {
      if (this.toolbar.state) this.toolbar.refresh();
    };
    window.addEventListener('scroll', onScroll, true);
    this.cleanups.push(() => {
      element.removeEventListener('drop', onDrop, true);
      window.removeEventListener('scroll', onScroll, true);
    });
  }

  private reconcile(): void {
    const { vaultId, notePath } = this.context();
    if (!vaultId || !notePath || !sessionImageAssets.hasAssetsFor(vaultId, notePath)) return;
    try {
      sessionImageAssets.reconcile(vaultId, notePath, documentImageHrefs(this.editor.prosemirrorState.doc as unknown as PmNode));
    } catch (failure) {
      console.error('[Editor] checking the inserted images failed', failure);
    }
  }

  /** Two or more pictures dropped at once go in as one block each, in drop order; fewer are the library's. */
  private async onDrop(event: DragEvent): Promise<void> {
    const files = Array.from(event.dataTransfer?.files ?? []);
    if (this.destroyed || !this.editor.isEditable) return;
    const images = files.filter(isImageFile);
    if (images.length < 2) return;
    event.preventDefault();
    // The mount element is the library's own editable element: its drop listener sits on the
    // same element, where only an immediate stop keeps it from inserting the files a second time.
    event.stopImmediatePropagation();
    const target = blockIdAt(event.target);
    const hrefs = await writeImageAssets(images);
    if (hrefs.length === 0 || this.destroyed) return;
    try {
      const reference = (target && this.editor.getBlock(target) ? target : null) ?? caretBlockId(this.editor);
      if (!reference) throw new Error('no block to insert after');
      this.editor.insertBlocks(hrefs.map((url) => ({ type: 'image', props: { url } })) as never, reference, 'after');
    } catch (failure) {
      console.error('[Editor] multi-image drop insert failed', failure);
      toast.error(t('image.insertFailed'));
    }
  }

  /** The slash menu's "Image": a picture from the file picker replaces or follows `blockId`. */
  async insertFromPicker(blockId: string | null): Promise<void> {
    const file = await pickImageFile();
    if (!file) return;
    if (!isImageFile(file)) {
      toast.error(t('image.insertFailed'));
      return;
    }
    let href: string | null;
    try {
      href = await writeReportingFailure(file);
    } catch {
      return;
    }
    if (href === null || this.destroyed) return;
    const image = { type: 'image', props: { url: href } };
    try {
      const block = blockId ? (this.editor.getBlock(blockId) as { id: string; type: string; content?: unknown } | undefined) : undefined;
      if (block && block.type === 'paragraph' && inlineText(block.content).trim() === '') {
        this.editor.replaceBlocks([block.id], [image] as never);
        return;
      }
      const reference = block?.id ?? caretBlockId(this.editor);
      if (!reference) throw new Error('no block to insert after');
      this.editor.insertBlocks([image] as never, reference, 'after');
    } catch (failure) {
      console.error('[Editor] image insert failed', failure);
      toast.error(t('image.insertFailed'));
    }
  }

  destroy(): void {
    this.destroyed = true;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.toolbar.hide();
  }
}

/** The text of inline content; a node without text (a picture, say) counts as a character. */
function inlineText(content: unknown): string {
  if (!Array.isArray(content)) return '';
  return content
    .map((item) => {
      const node = item as { type?: unknown; text?: unknown; content?: unknown };
      if (typeof node.text === 'string') return node.text;
      return node.type === 'link' ? inlineText(node.content) : '\uFFFC';
    })
    .join('');
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryVault } from '$lib/testing/memoryVault';
import { t } from '$lib/i18n';
import { activeFileStore } from '$lib/stores/activeFile.svelte';
import { toast } from '$lib/stores/toast.svelte';
import { vaultsStore } from '$lib/stores/vaults.svelte';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import { RichView } from '../richView';
import { MISSING_IMAGE_PLACEHOLDER } from './assetCache';
import { imageHooks } from './richImages';
import { sessionImageAssets } from './sessionAssets';

let fake: FakeBridge;
let pictures: Map<string, string>;
const views: RichView[] = [];

beforeEach(() => {
  fake = installFakeBridge();
  new MemoryVault({ 'notes/idea.md': 'Text\n' }).install(fake);
  pictures = new Map();
  fake.on('file_read_base64', ({ relativePath }) => {
    const data = pictures.get(relativePath as string);
    if (data === undefined) throw 'No such file or directory (os error 2)';
    return data;
  });
  let written = 0;
  fake.on('asset_write', ({ docRelativePath, assetsDir, fileName }) => {
    const folder = String(docRelativePath).includes('/') ? String(docRelativePath).replace(/\/[^/]*$/, '/') : '';
    const name = written++ === 0 ? String(fileName) : String(fileName).replace('.', `-${written}.`);
    return `${folder}${assetsDir}/${name}`;
  });
  vaultsStore.vaults = [
    { id: 'v', name: 'V', path: '/v', mode: 'edit', color: '#A78BFA' },
    { id: 'r', name: 'R', path: '/r', mode: 'readonly', color: '#A78BFA' }
  ];
});

afterEach(async () => {
  for (const view of views.splice(0)) view.destroy();
  document.body.innerHTML = '';
  await activeFileStore.close();
  removeFakeBridge();
});

async function open(body: string, notePath = 'notes/idea.md', vaultId = 'v') {
  const element = document.createElement('div');
  document.body.append(element);
  const view = await RichView.create(
    { element, locale: 'en', scheme: 'dark', readonly: false, spellCheck: false, onEdit: () => {}, note: () => ({ vaultId, notePath }) },
    { body },
    () => false
  );
  if (!view) throw new Error('not created');
  views.push(view);
  return { view, element, editor: (view as unknown as { editor: import('@blocknote/core').BlockNoteEditor }).editor };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));
const png = (name: string) => new File([new Uint8Array([137, 80, 78, 71])], name, { type: 'image/png' });

describe('pictures in the rich view', () => {
  it('shows block and inline vault pictures as data URLs, and the placeholder for a missing one', async () => {
    pictures.set('notes/assets/p.png', 'UE5H');
    const { element } = await open('![a](assets/p.png)\n\nText ![b](assets/missing.png) more\n');
    await settle();
    expect(element.querySelector<HTMLImageElement>('img.bn-visual-media')?.getAttribute('src')).toBe('data:image/png;base64,UE5H');
    expect(element.querySelector<HTMLImageElement>('img.qv-inline-image')?.getAttribute('src')).toBe(MISSING_IMAGE_PLACEHOLDER);
  });

  it('stores a pasted picture beside the active note and tracks it for that note', async () => {
    await activeFileStore.openFile('v', 'notes/idea.md');
    const { uploadFile } = imageHooks(() => ({ vaultId: 'v', notePath: 'notes/idea.md' }));
    await expect(uploadFile(png('image.png'))).resolves.toBe('assets/image.png');
    const write = fake.calls.find((call) => call.cmd === 'asset_write')!;
    expect(write.args).toMatchObject({ vaultId: 'v', docRelativePath: 'notes/idea.md', assetsDir: 'assets', fileName: 'image.png', dataBase64: 'iVBORw==' });
    expect(sessionImageAssets.tracked().at(-1)).toEqual({ vaultId: 'v', docRel: 'notes/idea.md', vaultRel: 'notes/assets/image.png', href: 'assets/image.png' });
    await expect(uploadFile(new File(['%PDF'], 'a.pdf', { type: 'application/pdf' }))).rejects.toThrow('unsupported-file');
  });

  it('refuses a picture for a read-only vault with a toast and writes nothing', async () => {
    await activeFileStore.close();
    fake.on('file_read', () => 'Text\n');
    await activeFileStore.openFile('r', 'idea.md');
    const { uploadFile } = imageHooks(() => ({ vaultId: 'r', notePath: 'idea.md' }));
    await expect(uploadFile(png('a.png'))).rejects.toThrow('image-write-refused');
    expect(fake.commands()).not.toContain('asset_write');
    expect(toast.toasts.at(-1)?.message).toBe(t('image.readOnly'));
  });

  it('inserts several dropped pictures in drop order after the block under the pointer, ignoring other files', async () => {
    await activeFileStore.openFile('v', 'notes/idea.md');
    const { element, editor } = await open('First\n\nSecond\n');
    const target = element.querySelector(`[data-id="${editor.document[0].id}"] p`) ?? element.querySelector('p')!;
    const files = [png('a.png'), new File(['%PDF'], 'doc.pdf', { type: 'application/pdf' }), png('b.png'), png('c.png')];
    const drop = new Event('drop', { bubbles: true, cancelable: true }) as DragEvent;
    Object.defineProperty(drop, 'dataTransfer', { value: { files, types: ['Files'] } });
    target.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);
    await settle();
    expect(editor.document.map((block) => [block.type, (block.props as { url?: string }).url ?? ''])).toEqual([
      ['paragraph', ''],
      ['image', 'assets/a.png'],
      ['image', 'assets/b-2.png'],
      ['image', 'assets/c-3.png'],
      ['paragraph', '']
    ]);
  });

  it('puts a picked picture in place of the empty paragraph that held the slash, or after a paragraph with text', async () => {
    await activeFileStore.openFile('v', 'notes/idea.md');
    const { view, editor } = await open('Text\n\n\u00a0\n');
    const choose = (file: File | null) => {
      const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
      expect(input.accept).toBe('image/*');
      if (file) {
        Object.defineProperty(input, 'files', { value: [file] });
        input.dispatchEvent(new Event('change'));
      } else {
        input.dispatchEvent(new Event('cancel'));
      }
    };
    const [text, empty] = editor.document;
    let done = view.images!.insertFromPicker(empty.id);
    choose(png('one.png'));
    await done;
    done = view.images!.insertFromPicker(text.id);
    choose(png('two.png'));
    await done;
    done = view.images!.insertFromPicker(text.id);
    choose(null);
    await done;
    expect(document.querySelector('input[type="file"]')).toBeNull();
    expect(editor.document.map((block) => [block.type, (block.props as { url?: string }).url ?? ''])).toEqual([
      ['paragraph', ''],
      ['image', 'assets/two-2.png'],
      ['image', 'assets/one.png']
    ]);
  });

  it('offers its own Image item in the slash menu instead of the library one', async () => {
    const { view } = await open('Text\n');
    const items = view.menus!.slashItems('imag');
    expect(items.filter((item) => item.key === 'image').map((item) => item.title)).toEqual([t('image.slashTitle')]);
    const alias = t('image.slashAlias').split(' ')[3];
    expect(view.menus!.slashItems(alias).map((item) => item.key)).toEqual(['image']);
  });

  it('schedules the deletion of an inserted picture the note no longer shows', async () => {
    await activeFileStore.openFile('v', 'notes/idea.md');
    const { view, editor } = await open('Text\n');
    const href = await imageHooks(() => ({ vaultId: 'v', notePath: 'notes/idea.md' })).uploadFile(png('gone.png'));
    const [block] = editor.insertBlocks([{ type: 'image', props: { url: href } }] as never, editor.document[0], 'after');
    expect(sessionImageAssets.isPending('v', 'notes/assets/gone.png')).toBe(false);
    editor.removeBlocks([block.id]);
    expect(sessionImageAssets.isPending('v', 'notes/assets/gone.png')).toBe(true);
    // A redo puts the same destination back.
    editor.insertBlocks([{ type: 'image', props: { url: href } }] as never, editor.document[0], 'after');
    expect(sessionImageAssets.isPending('v', 'notes/assets/gone.png')).toBe(false);
    void view;
  });
});

describe('the image toolbar', () => {
  async function selectImage(body: string) {
    const opened = await open(body);
    const { editor } = opened;
    const image = editor.document.find((block) => block.type === 'image')!;
    const element = editor.domElement!.querySelector(`[data-id="${image.id}"]`)!;
    const view = editor.prosemirrorView;
    const resolved = view.state.doc.resolve(view.posAtDOM(element, 0));
    editor._tiptapEditor.commands.setNodeSelection(resolved.before(resolved.depth));
    return { ...opened, id: image.id, toolbar: opened.view.images!.toolbar };
  }

  it('shows the selected picture with its alt and width, and hides for a text caret', async () => {
    const { toolbar, id, editor } = await selectImage('<img src="a.png" alt="A cat" width="400">\n\nText\n');
    expect(toolbar.state).toMatchObject({ show: true, blockId: id, alt: 'A cat', width: 400 });
    editor.setTextCursorPosition(editor.document[1].id, 'end');
    expect(toolbar.state).toBeNull();
  });

  it('sets a preset width, and full width writes a plain Markdown image again', async () => {
    const { toolbar, view, id } = await selectImage('![A cat](a.png)\n\nText\n');
    expect(toolbar.state?.width).toBeNull();
    toolbar.setWidth(240);
    expect(toolbar.state?.width).toBe(240);
    expect(view.serializeBody()).toBe('<img src="a.png" alt="A cat" width="240">\n\nText\n');
    toolbar.setWidth(null);
    expect(toolbar.state?.width).toBeNull();
    expect(view.serializeBody()).toBe('![A cat](a.png)\n\nText\n');
    toolbar.commitAlt(id, '  A dog ');
    expect(view.serializeBody()).toBe('![A dog](a.png)\n\nText\n');
  });
});

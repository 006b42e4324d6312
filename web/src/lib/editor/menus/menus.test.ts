import { afterEach, describe, expect, it } from 'vitest';
import { TextSelection } from 'prosemirror-state';
import { closeRichViewsAfterEach, openRichView } from '../testing/richViews';
import { mountProbeEditor } from '../roundTrip';
import { isLinkShortcut, placeSlashMenu, placeToolbar, rememberCell, selectionBlockType, toRect } from './menuLogic';

describe('block type of a selection', () => {
  it.each([
    [[], 'paragraph'],
    [[{ type: 'paragraph' }], 'paragraph'],
    [[{ type: 'heading', props: { level: 2 } }], 'heading2'],
    [[{ type: 'heading', props: { level: 4 } }], 'mixed'],
    [[{ type: 'paragraph' }, { type: 'heading', props: { level: 1 } }], 'mixed'],
    [[{ type: 'quote' }, { type: 'quote' }], 'quote'],
    [[{ type: 'table' }], 'mixed'],
    [[{ type: 'checkListItem' }, { type: 'checkListItem' }], 'checkListItem']
  ])('%j shows %s', (blocks, expected) => {
    expect(selectionBlockType(blocks)).toBe(expected);
  });
});

describe('placement', () => {
  const reference = toRect({ top: 100, left: 50, bottom: 120, right: 60 })!;
  const window = { width: 800, height: 600 };

  it.each([
    ['below before measuring', reference, null, { top: 124, left: 50 }],
    ['below when it fits', reference, { width: 240, height: 300 }, { top: 124, left: 50 }],
    ['above near the bottom', toRect({ top: 500, left: 50, bottom: 520, right: 60 })!, { width: 240, height: 300 }, { top: 196, left: 50 }],
    ['as low as fits when neither fits', toRect({ top: 200, left: 50, bottom: 220, right: 60 })!, { width: 240, height: 500 }, { top: 92, left: 50 }],
    ['moved left at the right edge', toRect({ top: 100, left: 700, bottom: 120, right: 710 })!, { width: 240, height: 100 }, { top: 124, left: 552 }]
  ])('slash menu: %s', (_name, ref, menu, expected) => {
    expect(placeSlashMenu(ref, menu, window)).toEqual(expected);
  });

  it('puts the toolbar above the selection, or below when the top or the window\'s top bar is too close', () => {
    expect(placeToolbar(reference, 30)).toEqual({ top: 62, left: 50 });
    expect(placeToolbar(toRect({ top: 20, left: 5, bottom: 40, right: 9 })!, null)).toEqual({ top: 48, left: 5 });
    // A top bar 60 px high: 62 would touch it.
    expect(placeToolbar(reference, 30, 60)).toEqual({ top: 128, left: 50 });
  });

  it('never puts the slash menu over the window\'s top bar', () => {
    const low = toRect({ top: 500, left: 50, bottom: 520, right: 60 })!;
    // Above the text it would reach into a 250 px top bar: as low as fits, which is below it.
    expect(placeSlashMenu(low, { width: 240, height: 300 }, { ...window, top: 250 })).toEqual({ top: 292, left: 50 });
    expect(placeSlashMenu(low, { width: 240, height: 400 }, { ...window, top: 250 })).toEqual({ top: 258, left: 50 });
  });

  it('keeps the last row and column of the same table only', () => {
    const first = rememberCell(null, 't1', 2, 1);
    expect(rememberCell(first, 't1', undefined, undefined)).toEqual({ blockId: 't1', row: 2, col: 1 });
    expect(rememberCell(first, 't2', undefined, 0)).toEqual({ blockId: 't2', row: undefined, col: 0 });
  });
});

describe('link toolbar shortcut', () => {
  const key = { key: 'K', code: 'KeyK', ctrlKey: true, metaKey: false, shiftKey: true, altKey: false };
  it.each([
    ['Ctrl+Shift+K', key, true],
    ['Cmd+Shift+K', { ...key, ctrlKey: false, metaKey: true }, true],
    ['the K key of another layout', { ...key, code: 'KeyX', key: 'K' }, true],
    ['Ctrl+K (the palette)', { ...key, shiftKey: false, key: 'k' }, false],
    ['Ctrl+Alt+Shift+K', { ...key, altKey: true }, false],
    ['Shift+K (a capital letter)', { ...key, ctrlKey: false }, false]
  ])('%s: %s', (_name, event, expected) => {
    expect(isLinkShortcut(event)).toBe(expected);
  });
});

closeRichViewsAfterEach();

async function open(body: string) {
  const { view } = await openRichView(body);
  if (!view.menus) throw new Error('not created');
  return { view, menus: view.menus, editor: view.menus.editor };
}

describe('editor menus', () => {
  it('offers no upload or emoji items, and filters by title and alias', async () => {
    const { menus } = await open('Text\n');
    const keys = menus.slashItems('').map((item) => item.key);
    expect(keys).toContain('heading_2');
    for (const gone of ['video', 'audio', 'file', 'emoji']) expect(keys).not.toContain(gone);
    // The library's image item makes way for the interface's own.
    expect(keys.filter((key) => key === 'image')).toHaveLength(1);
    expect(menus.slashItems('h2').map((item) => item.key)).toContain('heading_2');
  });

  it('offers the library\'s items untouched on the probe page', async () => {
    const element = document.createElement('div');
    document.body.append(element);
    const probe = await mountProbeEditor(element, 'Text\n');
    try {
      const keys = probe.view.menus!.slashItems('').map((item) => item.key);
      expect(keys).toContain('emoji');
      expect(keys).not.toContain('mermaid');
      expect(keys.indexOf('heading')).toBe(0);
    } finally {
      probe.destroy();
    }
  });

  it('turns a paragraph and a heading into quotes in one undo step', async () => {
    const { view, menus, editor } = await open('# Title\n\nText\n');
    const [heading, paragraph] = editor.document;
    editor.setSelection(heading.id, paragraph.id);
    editor.transact(() => {});
    menus.transformSelection('quote');
    expect(editor.document.slice(0, 2).map((block) => block.type)).toEqual(['quote', 'quote']);
    expect(view.serializeBody()).toBe('> Title\n\n> Text\n');
    editor.undo();
    expect(editor.document.slice(0, 2).map((block) => block.type)).toEqual(['heading', 'paragraph']);
  });

  it('removes a block and inserts a paragraph after one through the normal write path', async () => {
    const { view, menus, editor } = await open('One\n\nTwo\n');
    const [one, two] = editor.document;
    menus.insertParagraphAfter({ id: two.id, type: 'paragraph' });
    menus.removeBlock({ id: one.id, type: 'paragraph' });
    expect(view.serializeBody()).toBe('Two\n');
    expect(editor.document.length).toBeGreaterThanOrEqual(2);
  });

  it('gives the link toolbar\'s field the focus on its shortcut only, never for the caret put in a link', async () => {
    const { menus, editor } = await open('A [titled](https://x.y/a "T") link\n\nPlain\n');
    const pm = editor.prosemirrorView!;
    const press = () => {
      const event = new KeyboardEvent('keydown', { key: 'K', code: 'KeyK', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
      pm.dom.dispatchEvent(event);
      return event.defaultPrevented;
    };
    pm.focus();
    const [first, second] = editor.document;
    editor.setTextCursorPosition(second.id, 'start');
    expect(press()).toBe(false);
    expect(menus.linkFieldWanted).toBe(0);
    // The caret put inside the link's text shows its toolbar without asking for the field.
    const inside = pm.state.doc.resolve(pm.posAtDOM(pm.dom.querySelector(`[data-id="${first.id}"] a`)!, 0) + 2);
    pm.dispatch(pm.state.tr.setSelection(TextSelection.near(inside)));
    menus.refreshLink();
    expect(menus.link?.link.href).toBe('https://x.y/a');
    expect(menus.linkFieldWanted).toBe(0);
    // Escape put it away; the shortcut brings it back with the field wanted.
    menus.dismissLink();
    expect(menus.link).toBeNull();
    expect(press()).toBe(true);
    expect(menus.link?.link.href).toBe('https://x.y/a');
    expect(menus.linkFieldWanted).toBe(1);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { withCurrentFrontmatter, withFrontmatter } from './pipelines';
import { Selection } from 'prosemirror-state';
import { RichView, warmUpRichView, type RichViewOptions, type WarmUpShow } from './richView';
import type { ColorScheme } from './schema';

const views: RichView[] = [];

/**
 * The warm-up's view made straight in its host, in its steps, as the note editor's component
 * makes it in the page; its end keeps the editor as the spare.
 */
function showInHost(scheme: ColorScheme): WarmUpShow {
  return (host, body, steps) => {
    const element = document.createElement('div');
    element.dataset.editor = 'blocknote';
    host.append(element);
    let ended = false;
    let view: RichView | null = null;
    RichView.create({ element, locale: 'en', scheme, readonly: false, spellCheck: false, onEdit: () => {} }, { body }, () => ended || steps.stop(), steps.pause).then(
      (made) => {
        view = made;
        steps.shown(made);
      },
      () => steps.shown(null)
    );
    return {
      end: () => {
        ended = true;
        view?.park();
      }
    };
  };
}
afterEach(() => {
  for (const view of views.splice(0)) view.destroy();
  document.body.innerHTML = '';
});

async function open(body: string, changes: Partial<RichViewOptions> = {}) {
  const element = document.createElement('div');
  document.body.append(element);
  const onEdit = vi.fn();
  const view = await RichView.create(
    { element, locale: 'en', scheme: 'dark', readonly: false, spellCheck: true, onEdit, ...changes },
    { body },
    () => false
  );
  if (!view) throw new Error('not created');
  views.push(view);
  return { view, element, onEdit };
}

function editor(view: RichView) {
  return (view as unknown as { editor: import('@blocknote/core').BlockNoteEditor }).editor;
}

describe('rich view round trip', () => {
  it('loads without reporting a change and reports later edits', async () => {
    const { view, onEdit, element } = await open('# Title\n\nText\n');
    expect(onEdit).not.toHaveBeenCalled();
    expect(element.querySelector('h1')?.textContent).toBe('Title');
    expect(element.getAttribute('spellcheck')).toBe('true');
    const ed = editor(view);
    ed.insertBlocks([{ type: 'paragraph', content: 'More' }], ed.document[1], 'after');
    expect(onEdit).toHaveBeenCalledTimes(1);
    expect(await view.serializeBody()).toBe('# Title\n\nText\n\nMore\n');
  });

  it('writes the body only when the document changed since it was last written', async () => {
    const { view } = await open('Text\n');
    expect(view.bodyIfChanged()).toBeNull();
    const ed = editor(view);
    ed.insertBlocks([{ type: 'paragraph', content: 'More' }], ed.document[0], 'after');
    expect(view.bodyIfChanged()).toBe('Text\n\nMore\n');
    expect(view.bodyIfChanged()).toBeNull();
    ed.removeBlocks([ed.document[1]]);
    expect(view.bodyIfChanged()).toBe('Text\n');
  });

  it('is mounted in the place of its element among the page', async () => {
    const before = document.createElement('p');
    const after = document.createElement('p');
    document.body.append(before, after);
    const element = document.createElement('div');
    before.after(element);
    const view = await RichView.create(
      { element, locale: 'en', scheme: 'dark', readonly: false, spellCheck: false, onEdit: () => {} },
      { body: 'Text\n' },
      () => false
    );
    views.push(view!);
    expect([...document.body.children]).toEqual([before, element, after]);
    expect(element.textContent).toBe('Text');
  });

  it('keeps empty paragraphs, typed no-break spaces, image widths and relative images', async () => {
    const body = [
      'one',
      '',
      '\u00a0',
      '',
      '\u00a0',
      '',
      'two\u00a0\u00a0',
      '',
      '\u00a0\u00a0',
      '',
      '<img src="img/cat.png" alt="a cat" width="240">',
      '',
      '![dog](../pics/dog.png)',
      '',
      '```md',
      '<img src="x.png" width="3">',
      '```',
      ''
    ].join('\n');
    const { view } = await open(body);
    const blocks = editor(view).document;
    expect(blocks.slice(1, 3).map((block) => block.content)).toEqual([[], []]);
    expect(blocks[4].content).toMatchObject([{ text: '\u00a0\u00a0' }]);
    expect(blocks[5].props).toMatchObject({ url: 'img/cat.png', previewWidth: 240 });
    expect(blocks[6].props).toMatchObject({ url: '../pics/dog.png' });
    expect(await view.serializeBody()).toBe(
      [
        'one',
        '',
        '\u00a0',
        '',
        '\u00a0',
        '',
        'two\u00a0\u00a0',
        '',
        '\u00a0\u00a0',
        '',
        '<img src="img/cat.png" alt="a cat" width="240">',
        '',
        '![dog](../pics/dog.png)',
        '',
        '```md',
        '<img src="x.png" width="3">',
        '```',
        ''
      ].join('\n')
    );
  });

  it('writes addresses with spaces so that they read back as addresses', async () => {
    const { view } = await open('Text\n');
    const ed = editor(view);
    ed.insertBlocks(
      [
        { type: 'image', props: { url: 'a b.png', name: 'x' } },
        { type: 'paragraph', content: [{ type: 'link', href: 'd e.md', content: 'l' }] }
      ],
      ed.document[0],
      'after'
    );
    const saved = view.serializeBody();
    expect(saved).toBe('Text\n\n![x](a%20b.png)\n\n[l](d%20e.md)\n');
    const { view: again } = await open(saved);
    expect(editor(again).document[1].props).toMatchObject({ url: 'a%20b.png' });
  });

  it('carries the live document into a new view without reporting it', async () => {
    const first = await open('# A\n\nB\n');
    editor(first.view).updateBlock(editor(first.view).document[1], { content: 'B edited' });
    const carry = first.view.capture(120);
    const element = document.createElement('div');
    const onEdit = vi.fn();
    const second = await RichView.create(
      { element, locale: 'fr', scheme: 'dark', readonly: true, spellCheck: false, onEdit },
      { carry },
      () => false
    );
    views.push(second!);
    expect(onEdit).not.toHaveBeenCalled();
    expect(await second!.serializeBody()).toBe('# A\n\nB edited\n');
    expect(element.getAttribute('contenteditable')).toBe('false');
    expect(element.getAttribute('spellcheck')).toBe('false');
  });

  it('puts the caret of a carried view in its block with the focus, so that the next key lands there', async () => {
    const first = await open('# A\n\nB\n');
    editor(first.view).setTextCursorPosition(editor(first.view).document[1], 'start');
    const carry = first.view.capture(0);
    (document.activeElement as HTMLElement | null)?.blur();
    const element = document.createElement('div');
    document.body.append(element);
    const second = await RichView.create({ element, locale: 'en', scheme: 'light', readonly: false, spellCheck: false, onEdit: () => {} }, { carry }, () => false);
    views.push(second!);
    const pm = editor(second!).prosemirrorView!;
    expect(pm.hasFocus()).toBe(true);
    pm.dispatch(pm.state.tr.insertText('x'));
    expect(second!.serializeBody()).toBe('# A\n\nxB\n');
  });

  it('creates nothing once cancelled', async () => {
    const element = document.createElement('div');
    const view = await RichView.create(
      { element, locale: 'en', scheme: 'dark', readonly: false, spellCheck: true, onEdit: () => {} },
      { body: 'x' },
      () => true
    );
    expect(view).toBeNull();
    expect(element.getAttribute('contenteditable')).toBeNull();
  });

  it("leaves the library's style sheet in the page when the last view goes, for the next view to reuse", async () => {
    const sheets = () => document.head.querySelectorAll('style[data-tiptap-style]');
    const first = await open('Text\n');
    expect(sheets()).toHaveLength(1);
    const sheet = sheets()[0];
    // Out of the page first, as the warm-up's is: no editor is left in the page. Taking the sheet
    // out would make the page compute every element's style again, twice.
    first.element.remove();
    first.view.destroy();
    expect([...sheets()]).toEqual([sheet]);
    await open('More\n');
    expect([...sheets()]).toEqual([sheet]);
  });

  it('warms up in steps: the reader, the component around the view, then an editor of the usual blocks taken out of the page and torn down a step later; a stop ends it at the next step', async () => {
    const create = vi.spyOn(RichView, 'create');
    const destroyed = vi.spyOn(RichView.prototype, 'destroy');
    let pauses = 0;
    const kinds = new Set<string | null>();
    let mostCode = 0;
    await warmUpRichView(showInHost('light'), () => false, async () => {
      pauses += 1;
      // Still alive while the page takes input between the steps, hidden in the page meanwhile.
      if (pauses === 5) {
        expect(destroyed).not.toHaveBeenCalled();
        const shown = document.querySelector('[data-editor="blocknote"] h1');
        expect(shown?.closest('[aria-hidden="true"]')).not.toBeNull();
      }
      // The last step tears down an editor already out of the page.
      if (pauses === 7) {
        expect(destroyed).not.toHaveBeenCalled();
        expect(document.querySelector('[data-editor="blocknote"]')).toBeNull();
      }
      for (const node of document.querySelectorAll('[data-editor="blocknote"] [data-content-type]')) kinds.add(node.getAttribute('data-content-type'));
      mostCode = Math.max(mostCode, document.querySelectorAll('[data-editor="blocknote"] [data-content-type="codeBlock"]').length);
    });
    // The blocks a note has most, a few screens of them, so that the first note's mount runs warm paths.
    expect([...kinds]).toEqual(expect.arrayContaining(['heading', 'paragraph', 'bulletListItem', 'numberedListItem', 'checkListItem', 'quote', 'codeBlock', 'table']));
    expect(mostCode).toBeGreaterThan(5);
    expect([pauses, create.mock.calls.length, destroyed.mock.calls.length]).toEqual([7, 1, 1]);
    expect(document.querySelector('[data-editor="blocknote"]')).toBeNull();

    create.mockClear();
    let stopped = false;
    await warmUpRichView(showInHost('dark'), () => stopped, async () => {
      stopped = true;
    });
    expect(create).not.toHaveBeenCalled();

    // Stopped right after the mount, or once the view is set up: the editor is unmounted, or the
    // view torn down at once, without a step of its own, and kept for the note that stopped the
    // warm-up; taken out of the page all the same.
    // [stop after this many steps, steps taken in all, views torn down, editors the next note builds]
    const { BlockNoteEditor } = await import('@blocknote/core');
    const built = vi.spyOn(BlockNoteEditor, 'create');
    for (const [stopAt, stepsTaken, views, builds] of [
      [4, 4, 0, 1],
      [5, 5, 1, 0]
    ]) {
      destroyed.mockClear();
      let steps = 0;
      let shown: Element | null = null;
      await warmUpRichView(showInHost('dark'), () => steps >= stopAt, async () => {
        steps += 1;
        shown ??= document.querySelector('[data-editor="blocknote"]');
      });
      expect([steps, destroyed.mock.calls.length]).toEqual([stepsTaken, views]);
      expect(shown!.querySelector('[contenteditable]')).toBeNull();
      expect(document.querySelector('[data-editor="blocknote"]')).toBeNull();
      built.mockClear();
      await open('Next\n');
      expect(built).toHaveBeenCalledTimes(builds);
    }
    built.mockRestore();
  });

  it("hands the warm-up's editor to the next note of its colour scheme and language, as if built for that note", async () => {
    const { BlockNoteEditor } = await import('@blocknote/core');
    const { undoDepth } = await import('prosemirror-history');
    const built = vi.spyOn(BlockNoteEditor, 'create');
    await warmUpRichView(showInHost('dark'));
    built.mockClear();
    const followed = vi.fn();
    const { view, element, onEdit } = await open('# Note\n\nSee [next](b.md).\n', { onFollowLink: followed });
    expect(built).not.toHaveBeenCalled();
    expect(element.querySelector('h1')?.textContent).toBe('Note');
    expect(element.textContent).not.toContain('Section');
    const ed = editor(view);
    // Nothing of the warm-up's document to undo, nothing reported, nothing to write.
    expect(undoDepth(ed.prosemirrorState)).toBe(0);
    expect(onEdit).not.toHaveBeenCalled();
    expect(view.bodyIfChanged()).toBeNull();
    // A Ctrl+click on a link reaches this note's handler, not the warm-up's.
    const link = element.querySelector('a')!;
    const clickLink = ed.prosemirrorState.plugins.find((plugin) => (plugin as unknown as { key: string }).key.startsWith('handleClickLink'))!;
    const click = new MouseEvent('click', { button: 0, ctrlKey: true, bubbles: true, cancelable: true });
    Object.defineProperty(click, 'target', { value: link });
    clickLink.props.handleClick!.call(clickLink, ed.prosemirrorView!, 1, click);
    expect(followed).toHaveBeenCalledWith('b.md');
    ed.insertBlocks([{ type: 'paragraph', content: 'More' }], ed.document[1], 'after');
    expect(onEdit).toHaveBeenCalledTimes(1);
    expect(view.bodyIfChanged()).toBe('# Note\n\nSee [next](b.md).\n\nMore\n');
    expect(undoDepth(ed.prosemirrorState)).toBe(1);

    // Handed over once; a view of another colour scheme builds its own and drops the spare.
    await open('Next\n');
    expect(built).toHaveBeenCalledTimes(1);
    await warmUpRichView(showInHost('light'));
    built.mockClear();
    await open('Dark\n');
    await open('Dark again\n');
    expect(built).toHaveBeenCalledTimes(2);
    built.mockRestore();
  });

  it('never lets a plain click on a link navigate', async () => {
    const { element } = await open('[site](https://example.com)\n');
    const anchor = element.querySelector('a')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    anchor.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
  });

  it('finds the heading to show by text, then by position', async () => {
    const { view } = await open('# Intro\n\n## Same\n\n## **Same**\n\n### Other\n');
    const shown: string[] = [];
    const ed = editor(view);
    const spy = vi.spyOn(ed, 'setTextCursorPosition').mockImplementation((id) => {
      shown.push((ed.getBlock(id)!.content as Array<{ text: string }>)[0].text);
    });
    const missing = vi.fn();
    for (const [index, text] of [[2, 'Same'], [0, 'same'], [3, 'missing'], [9, 'missing'], [1, '']] as const) {
      view.showHeading(index, text, () => missing(index));
    }
    expect(shown).toEqual(['Same', 'Same', 'Other', 'Same']);
    expect(spy).toHaveBeenCalledTimes(4);
    expect(missing.mock.calls).toEqual([[9]]);
  });
});

describe('the scroll to a heading', () => {
  afterEach(() => vi.useRealTimers());

  // A heading 5000 px down a scrolled area. The first smooth scroll ends short of it (as when the
  // blocks it passes are put into the page on the way and the view is kept in place); the next
  // ones reach it.
  async function jumpWithShortScroll(reader?: () => void) {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    const scroller = document.createElement('div');
    scroller.style.overflowY = 'auto';
    document.body.append(scroller);
    const element = document.createElement('div');
    scroller.append(element);
    let top = 0;
    Object.defineProperty(scroller, 'scrollTop', { get: () => top, set: (value: number) => (top = value), configurable: true });
    Object.defineProperty(scroller, 'scrollHeight', { value: 20_000, configurable: true });
    Object.defineProperty(scroller, 'clientHeight', { value: 800, configurable: true });
    const { view } = await open('# Intro\n\nText\n\n## Far\n\nMore\n', { element });
    const ed = editor(view);
    const far = ed.document.find((block) => block.type === 'heading' && (block.content as Array<{ text: string }>)[0].text === 'Far')!;
    vi.spyOn(ed, 'setTextCursorPosition').mockImplementation(() => {});
    // The heading's element may be drawn again meanwhile: it is known by its id.
    const isTarget = (node: Element) => node.getAttribute('data-id') === far.id;
    const HEADING_AT = 5000;
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      return new DOMRect(0, isTarget(this) ? HEADING_AT - top : 0, 600, 40);
    });
    const startedAt: number[] = [];
    const scrolls = vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function (this: Element) {
      startedAt.push(top);
      if (isTarget(this)) top = scrolls.mock.calls.length === 1 ? 1800 : HEADING_AT;
    });
    view.showHeading(1, 'Far', () => expect.unreachable());
    await vi.advanceTimersByTimeAsync(20);
    reader?.();
    await vi.advanceTimersByTimeAsync(2000);
    return { scrolls, top: () => top, startedAt };
  }

  it('scrolls again once a smooth scroll stops short of the heading, until it is at the top', async () => {
    const { scrolls, top } = await jumpWithShortScroll();
    expect(scrolls).toHaveBeenCalledTimes(2);
    expect(scrolls.mock.calls[1][0]).toEqual({ behavior: 'smooth', block: 'start' });
    expect(top()).toBe(5000);
  });

  it('brings a heading more than a view away into the view at once, and scrolls smoothly from there', async () => {
    const { startedAt } = await jumpWithShortScroll();
    expect(startedAt[0]).toBe(5000 - 400);
  });

  it('leaves the view where the reader scrolled it meanwhile', async () => {
    const { scrolls, top } = await jumpWithShortScroll(() => window.dispatchEvent(new WheelEvent('wheel')));
    expect(scrolls).toHaveBeenCalledTimes(1);
    expect(top()).toBe(1800);
  });
});

describe('a long note shown from its start', () => {
  // About 60 KB in several kinds of unit, with CRLF line ends and odd spacing that only the
  // source keeps, so that any unit written by the writer instead of from its source shows.
  const units = Array.from({ length: 600 }, (_, n) =>
    n % 5 === 0 ? `##   Section ${n}  ` : n % 5 === 1 ? `* item ${n}\r\n* item ${n}b` : `Paragraph ${n} with *stars*   and __bold__ and a [link](a%20b.md) ${'x'.repeat(60)}`
  );
  const body = units.join('\r\n\r\n') + '\r\n\r\n\r\n';
  const added = (view: RichView) => editor(view).document.length;

  afterEach(() => vi.useRealTimers());

  it('adds the rest in steps as it nears the view, reports nothing and saves the note as it was', async () => {
    vi.useFakeTimers();
    const { view, onEdit } = await open(body);
    const first = added(view);
    expect(first).toBeGreaterThan(0);
    expect(view.complete).toBe(false);
    expect(view.serializeBody()).toBe(body);
    await vi.advanceTimersByTimeAsync(50);
    expect(added(view)).toBeGreaterThan(first);
    await vi.runAllTimersAsync();
    expect(view.complete).toBe(true);
    expect(added(view)).toBe(600 + 120);
    expect(onEdit).not.toHaveBeenCalled();
    expect(view.bodyIfChanged()).toBeNull();
    expect(view.serializeBody()).toBe(body);
  });

  it('saves an edit of its start exactly while the rest is still to come, and after', async () => {
    vi.useFakeTimers();
    const { view, onEdit } = await open(body);
    const ed = editor(view);
    const textOf = (block: (typeof ed.document)[number]) => (block.content as Array<{ text?: string }>)[0]?.text ?? '';
    const paragraphs = ed.document.filter((block) => textOf(block).startsWith('Paragraph '));
    const last = paragraphs[paragraphs.length - 1];
    const lastUnit = units.find((unit) => unit.startsWith(`${textOf(last).split(' with')[0]} with`))!;
    ed.updateBlock(paragraphs[0], { content: 'Changed' });
    ed.insertBlocks([{ type: 'paragraph', content: 'New' }], last, 'after');
    expect(onEdit).toHaveBeenCalledTimes(2);
    expect(view.complete).toBe(false);
    const expected = body.replace(units[2], 'Changed').replace(lastUnit, `${lastUnit}\r\n\r\nNew`);
    expect(view.bodyIfChanged()).toBe(expected);
    await vi.runAllTimersAsync();
    expect(view.complete).toBe(true);
    expect(onEdit).toHaveBeenCalledTimes(2);
    expect(view.bodyIfChanged()).toBeNull();
    expect(view.serializeBody()).toBe(expected);
  });

  it('adds the note down to a heading not shown yet for a jump', async () => {
    vi.useFakeTimers();
    const { view } = await open(body);
    const placed = vi.spyOn(editor(view), 'setTextCursorPosition').mockImplementation(() => {});
    const mounted = editor(view).document.length;
    view.showHeading(119, 'Section 595', () => expect.unreachable());
    await vi.advanceTimersByTimeAsync(1000);
    expect(placed).toHaveBeenCalledTimes(1);
    const target = placed.mock.calls[0][0] as string;
    expect(editor(view).getBlock(target)?.type).toBe('heading');
    expect(editor(view).document.length).toBeGreaterThan(mounted);
    expect(view.serializeBody()).toBe(body);
  });

  it('reads the note in tasks for a jump: a key meanwhile finishes it, and a heading never found goes to the source', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    const shown: Array<number | null> = [];
    const { view, element } = await open(body, { onAddingRest: (part) => shown.push(part) });
    const placed = vi.spyOn(editor(view), 'setTextCursorPosition').mockImplementation(() => {});
    // Each look at the clock is 20 ms later: a task reads a unit or two.
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 20));
    const missing = vi.fn();
    view.showHeading(119, 'Section 595', missing);
    expect(placed).not.toHaveBeenCalled();
    expect((view as unknown as { model: { readComplete: boolean } }).model.readComplete).toBe(false);
    expect(shown).toEqual([0]);
    element.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
    expect(placed).toHaveBeenCalledTimes(1);
    expect(editor(view).getBlock(placed.mock.calls[0][0] as string)?.type).toBe('heading');
    expect(shown.at(-1)).toBeNull();
    // A newer jump drops one still looking; one that finds nothing falls back once read through.
    view.showHeading(119, 'Section 595', () => expect.unreachable());
    view.showHeading(500, 'Nowhere', missing);
    expect(missing).not.toHaveBeenCalled();
    await vi.runAllTimersAsync();
    expect(missing).toHaveBeenCalledTimes(1);
    expect(placed).toHaveBeenCalledTimes(2);
    expect(shown.at(-1)).toBeNull();
    expect(view.serializeBody()).toBe(body);
  });

  it('stops building for a move that is dropped, and never makes it', async () => {
    vi.useFakeTimers();
    const shown: Array<number | null> = [];
    const { view } = await open(body, { onAddingRest: (part) => shown.push(part) });
    const made = vi.fn();
    const drop = view.showUnitsUpToThen(view.unitCount - 1, made);
    expect(view.complete).toBe(false);
    drop();
    expect(shown.at(-1)).toBeNull();
    await vi.runAllTimersAsync();
    expect(made).not.toHaveBeenCalled();
    // A move that is still wanted is made once its part is in.
    const kept = vi.fn();
    view.showUnitsUpToThen(view.unitCount - 1, kept);
    await vi.runAllTimersAsync();
    expect(kept).toHaveBeenCalledTimes(1);
    expect(view.serializeBody()).toBe(body);
  });

  it.each([
    ['Ctrl+A selects the whole note', 'a', false],
    ['Ctrl+End puts the caret at its end', 'End', false],
    ['Ctrl+Shift+End selects down to its end', 'End', true]
  ])('%s once its rest is built a part per task and added, showing how far it is', async (_name, key, shiftKey) => {
    vi.useFakeTimers();
    const shown: Array<number | null> = [];
    const { view, element } = await open(body, { onAddingRest: (part) => shown.push(part) });
    const pm = editor(view).prosemirrorView!;
    // The selection is taken as dispatched: this DOM answers a selection put in the page with a
    // synchronous selectionchange that would loop.
    const dispatch = pm.dispatch.bind(pm);
    let chosen: Selection | null = null;
    vi.spyOn(pm, 'dispatch').mockImplementation((tr) => {
      if (tr.docChanged || !tr.selectionSet) return dispatch(tr);
      chosen = tr.selection;
    });
    const event = new KeyboardEvent('keydown', { key, ctrlKey: true, shiftKey, bubbles: true, cancelable: true });
    element.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(view.complete).toBe(false);
    await vi.runAllTimersAsync();
    expect(view.complete).toBe(true);
    expect(shown.at(-1)).toBeNull();
    const parts = shown.slice(0, -1) as number[];
    expect(parts.length).toBeGreaterThan(0);
    expect(parts.every((part, i) => part > 0 && part < 1 && (i === 0 || part >= parts[i - 1]))).toBe(true);
    const doc = pm.state.doc;
    const selection = chosen as unknown as Selection;
    if (key === 'a') expect(selection.from === 0 && selection.to === doc.content.size).toBe(true);
    else expect(selection.to).toBe(Selection.atEnd(doc).to);
    expect(selection.empty).toBe(key === 'End' && !shiftKey);
    expect(view.serializeBody()).toBe(body);
  });

  it('completes a waiting Ctrl+End or jump before the next key, so that the key acts at the new caret', async () => {
    vi.useFakeTimers();
    const { view, element } = await open(body);
    const pm = editor(view).prosemirrorView!;
    const dispatch = pm.dispatch.bind(pm);
    let chosen: Selection | null = null;
    vi.spyOn(pm, 'dispatch').mockImplementation((tr) => {
      if (tr.docChanged || !tr.selectionSet) return dispatch(tr);
      chosen = tr.selection;
    });
    const press = (key: string, ctrlKey = false) => {
      const event = new KeyboardEvent('keydown', { key, ctrlKey, bubbles: true, cancelable: true });
      element.dispatchEvent(event);
      return event;
    };
    press('End', true);
    expect(view.complete).toBe(false);
    // A modifier alone changes nothing; the letter finds the caret at the end already.
    press('Shift');
    expect(view.complete).toBe(false);
    expect(press('z').defaultPrevented).toBe(false);
    expect(view.complete).toBe(true);
    expect((chosen as unknown as Selection).to).toBe(Selection.atEnd(pm.state.doc).to);
    // Nothing is left to run a frame later.
    chosen = null;
    await vi.runAllTimersAsync();
    expect(chosen).toBeNull();
    expect(view.serializeBody()).toBe(body);
  });

  it('keeps the ids the note was read with when the rest is added, and still gives a copied block its own', async () => {
    const warned = vi.spyOn(console, 'warn');
    const { view } = await open(body);
    // The library's id check, which the adding skips, was found.
    expect(warned).not.toHaveBeenCalled();
    view.addRest();
    const ed = editor(view);
    const ids = ed.document.map((block) => block.id);
    expect(new Set(ids).size).toBe(ids.length);
    const read = Array.from({ length: view.unitCount }, (_, unit) => view.blocksOfUnit(unit)).flat().map((block) => block.id);
    expect(ids.slice(0, read.length)).toEqual(read);
    // A change of the user's that brings two blocks of one id is still mended.
    const pm = ed.prosemirrorView!;
    const copy = pm.state.schema.nodes.blockContainer.create({ id: 'twice' }, pm.state.schema.nodes.paragraph.create());
    pm.dispatch(pm.state.tr.insert(1, [copy, copy]));
    const after = ed.document.map((block) => block.id);
    expect(after).toHaveLength(ids.length + 2);
    expect(new Set(after).size).toBe(after.length);
  });
});

describe('moves over the whole of a short note', () => {
  it.each([
    ['a block kept as its source', 'Para one\n\n[ref]: https://example.com\n', 'Para one\n\n[ref]: https://example.comZ\n'],
    ['a list', 'Para one\n\n- a\n  - b\n', 'Para one\n\n- a\n  - bZ\n'],
    ['a code block, CRLF', 'Para one\r\n\r\n```js\r\ncode\r\n```\r\n', 'Para one\r\n\r\n```js\r\ncodeZ\r\n```\r\n']
  ])('Ctrl+End reaches the end of a note ending with %s, where a letter typed lands', async (_name, body, typed) => {
    const { view, element } = await open(body);
    const pm = editor(view).prosemirrorView!;
    // The selection is left out of this DOM, which answers a selection put in it with its own.
    vi.spyOn(pm, 'hasFocus').mockReturnValue(false);
    const press = (key: string, ctrlKey = false) => {
      const event = new KeyboardEvent('keydown', { key, ctrlKey, bubbles: true, cancelable: true });
      element.dispatchEvent(event);
      return event;
    };
    expect(press('End', true).defaultPrevented).toBe(true);
    expect(pm.state.selection.to).toBe(Selection.atEnd(pm.state.doc).to);
    // This page types nothing itself: a letter the library would take is typed as it would be.
    if (!press('Z').defaultPrevented) pm.dispatch(pm.state.tr.insertText('Z'));
    expect(view.serializeBody()).toBe(typed);
    expect(press('Home', true).defaultPrevented).toBe(true);
    expect(pm.state.selection.from).toBe(Selection.atStart(pm.state.doc).from);
  });
});

describe('front matter around the body', () => {
  it('takes the current front matter for a body edit and serialises a mapping edit', async () => {
    // The text before the body stays as it was: no blank line added, none taken, line ends kept.
    for (const [current, expected] of [
      ['---\nb:   1 # kept\n---\nold', '---\nb:   1 # kept\n---\nnew\n'],
      ['---\nb: 1\n---\n\nold', '---\nb: 1\n---\n\nnew\n'],
      ['---\r\nb: 1\r\n---\r\nold', '---\r\nb: 1\r\n---\r\nnew\n'],
      // A block at the very end of the note: the new body goes after its line break and blank line.
      ['---\nb: 1\n---', '---\nb: 1\n---\n\nnew\n'],
      ['no block', 'new\n']
    ]) {
      expect(withCurrentFrontmatter(current, 'new\n')).toBe(expected);
    }
    expect(withFrontmatter({ title: 'Hello' }, 'Body\n', null)).toBe('---\ntitle: Hello\n---\n\nBody\n');
    expect(withFrontmatter({}, '---\na: 1\n---\n\nBody\n', null)).toBe('Body\n');
    expect(withFrontmatter({ a: 1 }, '---\na: 0\n---\nBody\n', () => 'Live\n')).toBe('---\na: 1\n---\n\nLive\n');
    expect(withFrontmatter({ a: 1 }, '---\r\na: 0\r\n---\r\n\r\nBody\r\n', null)).toBe('---\r\na: 1\r\n---\r\n\r\nBody\r\n');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const failing = () => {
      throw new Error('x');
    };
    expect(withFrontmatter({ a: 1 }, 'Saved\n', failing)).toBe('---\na: 1\n---\n\nSaved\n');
  });
});

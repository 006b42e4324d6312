import { describe, expect, it, vi } from 'vitest';
import { TextSelection } from 'prosemirror-state';
import type { EditorView } from 'prosemirror-view';
import { closeRichViewsAfterEach, openRichView } from './testing/richViews';
import { fakeHighlightRegistry } from './testing/highlights';
import { FindStore } from './find/find.svelte';
import { ACTIVE_HIGHLIGHT } from './find/highlights';
import { RichFindEngine } from './find/richFind';
import { renderedRuns } from './find/renderedText';
import { farTextOf } from './farBlocks';
import type { BlockLike } from './blocknoteEmpty';

closeRichViewsAfterEach();

const registry = fakeHighlightRegistry();

// 600 paragraphs; "needle" in paragraphs 50, 150, ..., 550.
const paragraphs = Array.from({ length: 600 }, (_, n) => `Paragraph ${n} of a long note${n % 100 === 50 ? ' with a needle' : ''}.`);
const body = paragraphs.join('\n\n') + '\n';

/** A long note wholly in the editor, with only its first twenty blocks in the page. */
async function longNoteShowingItsStart() {
  vi.useFakeTimers();
  const { view, element } = await openRichView(body);
  view.addRest();
  // Nothing is laid out here, so the first look after the change finds every block in view.
  await vi.advanceTimersByTimeAsync(50);
  const pm = (element as unknown as { editor: { view: EditorView } }).editor.view;
  const starts: number[] = [];
  pm.state.doc.firstChild!.forEach((_child, offset) => starts.push(1 + offset));
  view.setNearRange(starts[0], starts[20]);
  return { view, element, pm, starts };
}

describe('a long note keeps the blocks far from the view out of the page', () => {
  it('draws far blocks as empty boxes, puts back those the selection reaches, and writes the note whole', async () => {
    const { view, element, pm, starts } = await longNoteShowingItsStart();
    expect(element.querySelectorAll('.bn-far-block').length).toBeGreaterThan(570);
    expect(element.querySelectorAll('.bn-block-content').length).toBeLessThan(30);
    expect(element.textContent).not.toContain('Paragraph 400 of');
    expect(view.serializeBody()).toBe(body);

    // The caret moved into a far block (find, undo, a click on its box) brings it into the page.
    pm.dispatch(pm.state.tr.setSelection(TextSelection.create(pm.state.doc, starts[400] + 3)));
    expect(element.textContent).toContain('Paragraph 400 of');
    pm.dispatch(pm.state.tr.insertText('Z'));
    expect(view.serializeBody()).toBe(body.replace('Paragraph 400 of', 'PZaragraph 400 of'));

    // Ctrl+Home reaches the start of the note, which is not in the page.
    view.setNearRange(starts[390], starts[410]);
    expect(element.textContent).not.toContain('Paragraph 0 of');
    pm.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'Home', ctrlKey: true, bubbles: true, cancelable: true }));
    expect(pm.state.selection.from).toBe(starts[0] + 2);
    expect(element.textContent).toContain('Paragraph 0 of');
  });

  it('keeps drawing the blocks near the view whatever a change does to them', async () => {
    const { element, pm, starts } = await longNoteShowingItsStart();
    const drawn = (index: number) => {
      const block = pm.dom.firstElementChild!.children[index];
      return !block.matches('.bn-far-block') && !!block.querySelector('.bn-block-content');
    };
    // Typing inside a near block, a near block replaced as a whole, and a change across two.
    pm.dispatch(pm.state.tr.insertText('Z', starts[3] + 3));
    const group = () => pm.state.doc.firstChild!;
    const startOf = (index: number) => {
      let at = 1;
      for (let each = 0; each < index; each++) at += group().child(each).nodeSize;
      return at;
    };
    const copy = group().child(8).copy(group().child(8).content);
    pm.dispatch(pm.state.tr.replaceWith(startOf(5), startOf(6), copy));
    pm.dispatch(pm.state.tr.delete(startOf(10) + 6, startOf(11) + 6));
    for (const index of [3, 5, 10, 15]) expect(drawn(index)).toBe(true);
    expect(drawn(300)).toBe(false);
    expect(element.textContent).toContain('PZaragraph 3 of');
    expect(element.textContent).toContain('Paragraph 8 of');
  });

  it('draws the blocks around a selection moved far and scrolled to in that same change, each far block one element', async () => {
    const { element, pm, starts } = await longNoteShowingItsStart();
    const blocks = () => [...pm.dom.firstElementChild!.children];
    const far = blocks()[300];
    expect(far.matches('.bn-far-block')).toBe(true);
    expect(far.children).toHaveLength(0);

    const dispatched = vi.spyOn(pm, 'dispatch');
    pm.dispatch(pm.state.tr.setSelection(TextSelection.atEnd(pm.state.doc)).scrollIntoView());
    expect(dispatched).toHaveBeenCalledTimes(1);
    const drawn = (index: number) => !blocks()[index].matches('.bn-far-block');
    for (const index of [starts.length - 1, starts.length - 5]) expect(drawn(index)).toBe(true);
    expect(drawn(300)).toBe(false);
    expect(drawn(30)).toBe(false);
    expect(element.textContent).toContain('Paragraph 595 of');
  });

  it('gives find the text each far block shows, of every kind, and of a far block changed since it was added', async () => {
    vi.useFakeTimers();
    const kinds = [
      '## Heading *with* `code`',
      'A **bold *both*** plain [a link](x.md) &amp; more.',
      '- item one\n  - nested *item*\n- item two',
      '> quoted *text*',
      '```ts\nconst a = 1;\n```',
      '| Head | Other |\n| --- | --- |\n| cell *x* | two |',
      '<div>raw html</div>'
    ];
    const mixed = Array.from({ length: 80 }, (_, n) => kinds.map((kind) => kind.replace('one', `one ${n}`))).flat();
    const { view, element, editor } = await openRichView(mixed.join('\n\n') + '\n');
    view.addRest();
    await vi.advanceTimersByTimeAsync(50);
    const pm = (element as unknown as { editor: { view: EditorView } }).editor.view;
    const starts: number[] = [];
    pm.state.doc.firstChild!.forEach((_child, offset) => starts.push(1 + offset));
    view.setNearRange(starts[0], starts[20]);
    // What the library reads each block back as: the text it shows once in the page.
    const expected = () => editor.document.map((block) => renderedRuns([block as unknown as BlockLike]));
    const farTexts = () => [...pm.dom.firstElementChild!.children].map((child) => farTextOf(child));
    let far = farTexts();
    let shown = expected();
    expect(far.filter(Boolean).length).toBeGreaterThan(500);
    far.forEach((text, index) => text && expect(text).toEqual(shown[index]));

    pm.dispatch(pm.state.tr.insertText('Zed', starts[401] + 3));
    far = farTexts();
    shown = expected();
    expect(far[401]).not.toBeNull();
    expect(far[401]!.join('')).toContain('Zed');
    expect(far[401]).toEqual(shown[401]);
  });

  it('lets find count the matches of far blocks and move to one', async () => {
    const { view, element } = await longNoteShowingItsStart();
    const store = new FindStore();
    const engine = new RichFindEngine(element, { report: store.reportMatches, activeIndex: () => store.activeIndex }, view);
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
    engine.prepare();
    store.setQuery('needle');
    engine.scan(store.query);
    await vi.advanceTimersByTimeAsync(20);
    expect(store.matchCount).toBe(6);
    engine.moveTo(5);
    const active = [...(registry.get(ACTIVE_HIGHLIGHT) ?? [])];
    expect(active).toHaveLength(1);
    expect(active[0].startContainer.isConnected).toBe(true);
    expect(active[0].startContainer.parentElement?.closest('[data-id]')?.textContent).toBe('Paragraph 550 of a long note with a needle.');
    expect(store.matchCount).toBe(6);
    engine.destroy();
  });
});

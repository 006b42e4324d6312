import { describe, expect, it, vi } from 'vitest';
import { closeRichViewsAfterEach, openRichView } from '../testing/richViews';
import { fakeHighlightRegistry } from '../testing/highlights';
import type { RichView } from '../richView';
import { PageText } from './domFind';
import { FindStore } from './find.svelte';
import { ACTIVE_HIGHLIGHT } from './highlights';
import { renderedRuns } from './renderedText';
import { RichFindEngine } from './richFind';

closeRichViewsAfterEach();

const registry = fakeHighlightRegistry();

const textOf = (range: AbstractRange) => (range.startContainer as Text).data.slice(range.startOffset, range.endOffset);
const editableOf = (element: HTMLElement) => element.querySelector<HTMLElement>('[contenteditable="true"]') ?? element;

function engineOn(view: RichView, element: HTMLElement) {
  const store = new FindStore();
  const engine = new RichFindEngine(editableOf(element), { report: store.reportMatches, activeIndex: () => store.activeIndex }, view);
  return { store, engine };
}

describe('the rendered text of blocks not shown yet', () => {
  it('is cut into the same text runs as the page shows once they are added', async () => {
    const body = [
      '# Heading with *italic* and `code`',
      'A **bold *both*** plain [a link *in it*](x.md) and more &amp; an entity.',
      'Line one\nline two',
      '- item one\n  - nested *item*\n- item two',
      '1. first\n2. second',
      '- [ ] a task',
      '> quoted *text*',
      '```ts\nconst a = 1;\nconst b = 2;\n```',
      '| Head | Other |\n| --- | --- |\n| cell *x* | two |',
      '<div>raw html block</div>',
      '![alt text](picture.png)',
      'Text with <b>inline html</b> inside.'
    ].join('\n\n');
    const { view, element } = await openRichView(body + '\n');
    const page = new PageText(editableOf(element), () => {});
    page.refresh();
    const shown = page.pieces.flatMap((piece) => piece.nodes.map((node) => node.data));
    const worked = Array.from({ length: view.unitCount }, (_, unit) => renderedRuns(view.blocksOfUnit(unit))).flat();
    page.disconnect();
    expect(worked).toEqual(shown);
  });
});

describe('find in the rich view of a long note', () => {
  // About 40 KB: the rich view shows the first few kilobytes and adds the rest as it is scrolled
  // to. "needle" shows in the first paragraph and in every tenth one after; the last unit's
  // needle is split by formatting, which the rendered text does not find.
  const paragraphs = Array.from({ length: 600 }, (_, n) => (n % 10 === 0 ? `Paragraph ${n} with a *needle* in it.` : `Paragraph ${n} of filler text.`));
  const body = [...paragraphs, 'The end: nee**dle**.'].join('\n\n') + '\n';

  it('counts the matches of the units not shown, and stepping to one shows it', async () => {
    vi.useFakeTimers();
    const { view, element } = await openRichView(body);
    const scrolled = vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
    const unshownAtStart = view.unitCount - view.mountedUnits;
    expect(unshownAtStart).toBeGreaterThan(300);
    const { store, engine } = engineOn(view, element);
    engine.prepare();
    store.setQuery('NEEDLE');
    engine.scan(store.query);
    await vi.advanceTimersByTimeAsync(20);
    expect(store.matchCount).toBe(60);
    expect(view.mountedUnits).toBeLessThan(view.unitCount);

    // The last match lies in a unit not in the page: moving there adds the note down to it.
    store.previous();
    expect(store.activeIndex).toBe(59);
    engine.moveTo(59);
    expect(view.mountedUnits).toBeGreaterThanOrEqual(591);
    expect(store.matchCount).toBe(60);
    const active = [...(registry.get(ACTIVE_HIGHLIGHT) ?? [])];
    expect(active.map(textOf)).toEqual(['needle']);
    expect(active[0].startContainer.isConnected).toBe(true);
    expect(active[0].startContainer.parentElement?.closest('[data-id]')?.textContent).toBe('Paragraph 590 with a needle in it.');
    expect(scrolled).toHaveBeenCalled();

    // However much of the note is in the page, the count stays what the user can step through.
    await vi.runAllTimersAsync();
    expect(view.complete).toBe(true);
    expect(store.matchCount).toBe(60);
    engine.destroy();
  });

  it('moves to a first match far below as the query is typed, adding the note in tasks', async () => {
    vi.useFakeTimers();
    const filler = Array.from({ length: 800 }, (_, n) => `Filler paragraph ${n} ${'of plain words '.repeat(6)}`);
    const { view, element } = await openRichView([...filler, 'The zanzibar at the end.'].join('\n\n') + '\n');
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
    const { store, engine } = engineOn(view, element);
    engine.prepare();
    expect(view.mountedUnits).toBeLessThan(view.unitCount);
    store.setQuery('zanzibar');
    engine.scan(store.query);
    await vi.advanceTimersByTimeAsync(20);
    expect(store.matchCount).toBe(1);
    // No pause in typing is waited for: the adding starts at once, a part per task.
    await vi.advanceTimersByTimeAsync(20);
    expect(view.complete).toBe(true);
    expect([...(registry.get(ACTIVE_HIGHLIGHT) ?? [])].map(textOf)).toEqual(['zanzibar']);
    engine.destroy();
  });

  it('drops the adding for a far match once the query changes, and never moves to the old match', async () => {
    vi.useFakeTimers();
    const filler = Array.from({ length: 800 }, (_, n) => `Filler paragraph ${n} ${'of plain words '.repeat(6)}`);
    const { view, element } = await openRichView([...filler, 'The zanzibar at the end.'].join('\n\n') + '\n');
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
    // The adding is held where the view would finish it a task later.
    const waiting: Array<() => void> = [];
    const dropped = vi.fn();
    vi.spyOn(view, 'showUnitsUpToThen').mockImplementation((_unit, then) => {
      waiting.push(then);
      return dropped;
    });
    const { store, engine } = engineOn(view, element);
    engine.prepare();
    store.setQuery('zanzibar');
    engine.scan(store.query);
    await vi.advanceTimersByTimeAsync(20);
    expect(waiting).toHaveLength(1);
    expect(dropped).not.toHaveBeenCalled();
    store.setQuery('plain');
    engine.scan(store.query);
    expect(dropped).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20);
    view.addRest();
    waiting.pop()!();
    expect([...(registry.get(ACTIVE_HIGHLIGHT) ?? [])].map(textOf)).not.toContain('zanzibar');
    engine.destroy();
  });

  it('paints the matches in sight at once and those just outside the view a moment later', async () => {
    vi.useFakeTimers();
    const lines = Array.from({ length: 80 }, (_, n) => `Line ${n} has a needle.`);
    const { view, element } = await openRichView(lines.join('\n\n') + '\n');
    const lineOf = (range: AbstractRange) => Number(/Line (\d+)/.exec(range.startContainer.textContent ?? '')?.[1] ?? -1);
    // Lay the page out as 20 pixels a line, from the line's number.
    vi.spyOn(Range.prototype, 'getBoundingClientRect').mockImplementation(function (this: Range) {
      return new DOMRect(0, lineOf(this) * 20, 40, 18);
    });
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
    const { store, engine } = engineOn(view, element);
    store.setQuery('needle');
    engine.scan('needle');
    await vi.advanceTimersByTimeAsync(20);
    const painted = () => [...(registry.get('qv-find') ?? [])].map(lineOf).sort((a, b) => a - b);
    const inSight = Math.floor(window.innerHeight / 20) + 1;
    expect(store.matchCount).toBe(80);
    expect(painted()).toEqual(Array.from({ length: Math.min(inSight, 80) }, (_, n) => n));
    await vi.advanceTimersByTimeAsync(200);
    const wider = Math.floor((window.innerHeight * 1.25) / 20) + 1;
    expect(painted()).toEqual(Array.from({ length: Math.min(wider, 80) }, (_, n) => n));
    engine.destroy();
  });

  it('reads again only the block an edit changed', async () => {
    const { view, element, editor } = await openRichView('First needle.\n\nSecond block.\n\nThird needle.\n');
    const { store, engine } = engineOn(view, element);
    store.setQuery('needle');
    engine.scan('needle');
    await vi.waitFor(() => expect(store.matchCount).toBe(2));
    const page = (engine as unknown as { page: PageText }).page;
    const before = [...page.pieces];
    editor.updateBlock(editor.document[1], { content: 'Second needle block.' });
    await vi.waitFor(() => expect(store.matchCount).toBe(3));
    expect(page.pieces[0]).toBe(before[0]);
    expect(page.pieces[2]).toBe(before[2]);
    expect(page.pieces[1]).not.toBe(before[1]);
    engine.scan('');
    expect(store.matchCount).toBe(0);
    expect(registry.size).toBe(0);
    engine.destroy();
  });
});

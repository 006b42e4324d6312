import { describe, expect, it } from 'vitest';
import { FindStore } from './find.svelte';
import { MarkBoxes, MirrorText, SourceFindEngine } from './sourceFind';

const lines = (count: number, prefix = 'line') => Array.from({ length: count }, (_, i) => `${prefix} ${i}`).join('\n');

function check(container: HTMLElement, mirror: MirrorText, text: string) {
  expect(container.textContent).toBe(text);
  const blocks = [...container.children].map((block) => block.textContent ?? '');
  // Every block but the last ends after a line end, so the blocks lay out like one run of text.
  for (const block of blocks.slice(0, -1)) expect(block.endsWith('\n')).toBe(true);
  const range = document.createRange();
  for (const at of [0, Math.floor(text.length / 2), text.length - 1].filter((offset) => offset >= 0)) {
    mirror.select(range, at, at + 1);
    expect(range.toString()).toBe(text.slice(at, at + 1));
  }
}

describe('the source mirror text', () => {
  it('stays equal to the text through edits anywhere, cutting only where lines end', () => {
    const container = document.createElement('div');
    let text = lines(300);
    const mirror = new MirrorText(container, text);
    check(container, mirror, text);
    const edits: Array<(t: string) => string> = [
      (t) => `x${t}`, // at the very start
      (t) => `${t}\nappended`, // at the end
      (t) => t.slice(0, 500) + 'typed' + t.slice(500), // inside a line
      (t) => t.slice(0, 1000) + t.slice(1400), // across lines and blocks
      (t) => t.replace('line 100\n', ''), // a whole line and its end
      (t) => t.slice(0, 2000) + lines(200, 'pasted') + '\n' + t.slice(2000), // many lines at once
      (t) => t.replaceAll('\n', ' '), // every line end removed
      () => '', // everything removed
      () => 'again\n\n\nwith empty lines\n'
    ];
    for (const edit of edits) {
      text = edit(text);
      mirror.setText(text);
      check(container, mirror, text);
    }
  });
});

describe('the source view engine', () => {
  it('counts every match again after each edit, from the folded copy it keeps', () => {
    const pane = document.createElement('div');
    const textarea = document.createElement('textarea');
    pane.append(textarea);
    document.body.append(pane);
    let text = `${lines(200)}\nİ Word at the end`;
    const store = new FindStore();
    const engine = new SourceFindEngine(textarea, text, { report: store.reportMatches, activeIndex: () => store.activeIndex });
    store.setQuery('word');
    engine.scan('word');
    expect(store.matchCount).toBe(1);
    const edits: Array<(t: string) => string> = [
      (t) => `WORD ${t}`,
      (t) => t.replace('line 100', 'lİne word 100'),
      (t) => t.replace('İ Word', 'Word'),
      (t) => t.replace('WORD ', '')
    ];
    for (const edit of edits) {
      text = edit(text);
      engine.setContent(text);
      const expected = text.toLowerCase().split('word').length - 1;
      expect(store.matchCount).toBe(expected);
    }
    engine.destroy();
    pane.remove();
  });
});

describe('the mirror mark boxes', () => {
  const box = (n: number, text = '') => ({ className: n % 2 ? 'qv-find' : 'qv-find-active', css: `left:${n}px`, text });
  const visible = (layer: Element) => {
    const shown = [...layer.children].filter((child) => (child as HTMLElement).style.display !== 'none');
    // A hidden box is no mark: only the shown ones carry a mark's class.
    expect(layer.querySelectorAll('.qv-find, .qv-find-active')).toHaveLength(shown.length);
    return shown;
  };

  it('keeps its elements from one drawing to the next, hiding those not needed', () => {
    const host = document.createElement('div');
    const layer = document.createElement('div');
    layer.className = 'marks';
    host.append(layer);
    const boxes = new MarkBoxes(layer);
    boxes.show([box(1), box(2, 'word'), box(3)]);
    const current = host.firstElementChild!;
    const first = visible(current);
    expect(first.map((element) => [element.className, (element as HTMLElement).style.left, element.textContent])).toEqual([
      ['qv-find', '1px', ''],
      ['qv-find-active', '2px', 'word'],
      ['qv-find', '3px', '']
    ]);
    boxes.show([box(4)]);
    expect(host.firstElementChild).toBe(current);
    expect(visible(current)).toEqual([first[0]]);
    expect([first[0].className, (first[0] as HTMLElement).style.left]).toEqual(['qv-find-active', '4px']);
    // More boxes than it holds: a larger layer takes its place, with the same boxes first.
    boxes.show(Array.from({ length: 100 }, (_, n) => box(n)));
    const grown = host.firstElementChild!;
    expect(grown.className).toBe('marks');
    expect(grown.firstElementChild).toBe(first[0]);
    expect(visible(grown)).toHaveLength(100);
    boxes.show([]);
    expect(visible(grown)).toHaveLength(0);
  });
});

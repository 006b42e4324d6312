import { describe, expect, it } from 'vitest';
import type { EditorState } from 'prosemirror-state';
import { closeRichViewsAfterEach, openRichView } from '../testing/richViews';
import { listNumberingPlugin } from './listNumbering';

closeRichViewsAfterEach();

const shownNumbers = (element: HTMLElement) =>
  [...element.querySelectorAll('[data-content-type="numberedListItem"]')].map((item) => item.getAttribute('data-index'));

/** The plugin's numbers as [position, number], and what numbering the whole document gives. */
function numbers(state: EditorState): { kept: string; whole: string } {
  const list = (set: ReturnType<typeof listNumberingPlugin.getState>) =>
    JSON.stringify(set!.find().map((deco) => [deco.from, (deco.spec as { listIndex: number }).listIndex]).sort((a, b) => a[0] - b[0]));
  const whole = listNumberingPlugin.spec.state!.init({} as never, state);
  return { kept: list(listNumberingPlugin.getState(state)), whole: list(whole) };
}

describe('list numbering', () => {
  it('numbers runs from their start, restarts after other blocks and numbers nested lists apart', async () => {
    const { element } = await openRichView('3. a\n4. b\n\npara\n\n1. x\n   1. nested\n   2. nested\n2. y\n');
    expect(shownNumbers(element)).toEqual(['3', '4', '1', '1', '2', '2']);
  });

  it('follows every kind of edit as numbering the whole note would', async () => {
    const { editor } = await openRichView('1. a\n2. b\n3. c\n\npara\n\n5. d\n6. e\n   1. f\n   2. g\n7. h\n\n- bullet\n');
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const types = ['numberedListItem', 'paragraph', 'bulletListItem'] as const;
    for (let step = 0; step < 200; step++) {
      const blocks = editor.document.flatMap(function all(block): typeof editor.document {
        return [block, ...block.children.flatMap(all)];
      });
      const target = blocks[random(blocks.length)];
      switch (random(5)) {
        case 0:
          editor.insertBlocks([{ type: types[random(3)], content: `n${step}` }], target, random(2) ? 'before' : 'after');
          break;
        case 1:
          editor.updateBlock(target, { type: types[random(3)] } as never);
          break;
        case 2:
          if (blocks.length > 2) editor.removeBlocks([target]);
          break;
        case 3:
          editor.setTextCursorPosition(target, 'end');
          if (editor.canNestBlock()) editor.nestBlock();
          else if (editor.canUnnestBlock()) editor.unnestBlock();
          break;
        default: {
          const view = editor.prosemirrorView!;
          view.dispatch(view.state.tr.insertText('x', Math.min(3 + random(20), view.state.doc.content.size - 2)));
        }
      }
      const { kept, whole } = numbers(editor.prosemirrorState);
      expect(kept, `after step ${step}`).toBe(whole);
    }
  });
});

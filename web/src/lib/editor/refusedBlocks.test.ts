import { expect, it, vi } from 'vitest';
import type * as Reader from './markdownReader';

// A block the library refuses (here: code with a link mark, which its schema forbids) must not
// fail the whole note: it shows as its source and is written back as it was.
vi.mock('./markdownReader', async (importOriginal) => {
  const original = await importOriginal<typeof Reader>();
  class RefusingReader extends original.BodyReader {
    override readMore(chars: number): void {
      super.readMore(chars);
      this.refuse();
    }
    override readAll(): void {
      super.readAll();
      this.refuse();
    }
    private refuse(): void {
      const block = this.blocks[1];
      if (block?.type === 'paragraph') block.content = [{ type: 'link', href: 'u', content: [{ type: 'text', text: 'x', styles: { code: true } }] }];
    }
  }
  return { ...original, BodyReader: RefusingReader };
});

it('shows a block the library refuses as its source and keeps the note', async () => {
  const { RichView } = await import('./richView');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const element = document.createElement('div');
  document.body.append(element);
  const body = 'First\n\n[`x`](u) refused\n\nLast\n';
  const view = await RichView.create(
    { element, locale: 'en', scheme: 'dark', readonly: false, spellCheck: false, onEdit: () => {} },
    { body },
    () => false
  );
  expect(element.querySelector('.qv-raw-block')?.textContent).toBe('[`x`](u) refused');
  expect(element.textContent).toContain('Last');
  expect(view!.serializeBody()).toBe(body);
  view!.destroy();
});

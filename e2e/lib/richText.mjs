// Points in the text of a page element, for clicks that must put the caret at a given letter.
import { assert } from './harness.mjs';

/**
 * The page point at the right edge of the last character of the one place the text of the element
 * `css` reads `shownBefore`, scrolled into view: a click there puts the caret right after it.
 * `inLink` says whether that character is inside a link.
 */
export async function pointAfter(t, css, shownBefore) {
  const point = await t.browser.execute(
    (css, wanted) => {
      const root = document.querySelector(css);
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      const nodes = [];
      let text = '';
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        nodes.push({ node, start: text.length });
        text += node.data;
      }
      const at = text.indexOf(wanted);
      if (at < 0 || text.indexOf(wanted, at + 1) >= 0) return { missing: `"${wanted}" is not once in ${JSON.stringify(text)}` };
      const last = at + wanted.length - 1;
      const { node, start } = nodes.filter((entry) => entry.start <= last).pop();
      node.parentElement.scrollIntoView({ block: 'center' });
      const range = document.createRange();
      range.setStart(node, last - start);
      range.setEnd(node, last - start + 1);
      const rect = range.getBoundingClientRect();
      return { x: rect.right - 1, y: rect.top + rect.height / 2, inLink: !!node.parentElement.closest('a') };
    },
    css,
    shownBefore
  );
  assert.ok(!point.missing, point.missing);
  return point;
}

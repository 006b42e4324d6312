// @vitest-environment jsdom
// A real HTML parser with SVG and foreignObject as browsers build them.
import { describe, expect, it } from 'vitest';
import { sanitizeDiagram } from './diagramSanitizer';
import { mermaidRenderId } from './mermaidRender';

describe('mermaidRenderId', () => {
  it.each([
    ['qv1a', 'qv-mermaid-qv1a'],
    ['a_b-c9', 'qv-mermaid-a_b-c9'],
    ['a b.c#d:e', 'qv-mermaid-abcde'],
    ['é/"\'<>', 'qv-mermaid-'],
    ['', 'qv-mermaid-']
  ])('%j gives %j', (blockId, id) => {
    expect(mermaidRenderId(blockId)).toBe(id);
  });
});

/** A node of a Mermaid flowchart as it writes one: an HTML label inside a foreignObject. */
function diagramWithLabel(label: string): string {
  return (
    '<svg id="qv-mermaid-x" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50"><style>#qv-mermaid-x .node rect{fill:#eee;}</style>' +
    '<g class="node"><rect width="80" height="30"></rect><foreignObject width="80" height="30">' +
    `<div xmlns="http://www.w3.org/1999/xhtml"><span class="nodeLabel"><p>${label}</p></span></div>` +
    '</foreignObject><text x="5" y="20">Plain</text></g></svg>'
  );
}

function parse(html: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = html;
  return host;
}

function handlerAttributes(root: Element): string[] {
  return [root, ...root.querySelectorAll('*')].flatMap((element) =>
    [...element.attributes].filter((attribute) => /^on/i.test(attribute.name)).map((attribute) => `${element.tagName}@${attribute.name}`)
  );
}

describe('sanitizeDiagram', () => {
  it('keeps the drawing, its style and its HTML labels', () => {
    const host = parse(sanitizeDiagram(diagramWithLabel('Start <b>here</b>')));
    expect(host.querySelector('svg')).not.toBeNull();
    expect(host.querySelector('rect')).not.toBeNull();
    expect(host.querySelector('style')?.textContent).toContain('.node rect');
    expect(host.querySelector('foreignObject, foreignobject')).not.toBeNull();
    expect(host.querySelector('.nodeLabel')?.textContent).toBe('Start here');
    expect(host.querySelector('text')?.textContent).toBe('Plain');
  });

  it.each([
    ['an image with an error handler', '<img src=x onerror="alert(1)">'],
    ['a script', '<script>alert(1)</script>'],
    ['a javascript: link', '<a href="javascript:alert(1)">go</a>'],
    ['an svg with an onload handler', '<svg onload="alert(1)"><circle r="2"></circle></svg>'],
    ['a handler on an SVG element', '</p></span></div></foreignObject><rect onclick="alert(1)" width="1"></rect><foreignObject><div><p>'],
    ['an iframe', '<iframe src="javascript:alert(1)"></iframe>'],
    ['an SVG link to script', '</p></span></div></foreignObject><a xlink:href="javascript:alert(1)"><text>x</text></a><foreignObject><div><p>']
  ])('removes %s from a label', (_name, label) => {
    const clean = sanitizeDiagram(diagramWithLabel(`Label ${label}`));
    const host = parse(clean);
    expect(handlerAttributes(host)).toEqual([]);
    expect(host.querySelector('script, iframe')).toBeNull();
    expect(clean).not.toMatch(/javascript:/i);
    expect(clean).not.toMatch(/alert\(1\)<\/script/);
    expect(host.textContent).toContain('Label');
  });
});

// The last check on a diagram's SVG before it enters the page. Notes come from anywhere (a
// cloned repository, an agent), so whatever Mermaid let through, nothing that can run stays:
// no script, no event-handler attribute, no script URL. Mermaid writes its labels as HTML
// inside `foreignObject`, which is kept with the HTML in it.
import DOMPurify from 'dompurify';

export function sanitizeDiagram(svg: string): string {
  return DOMPurify.sanitize(svg, {
    USE_PROFILES: { svg: true, svgFilters: true, html: true },
    ADD_TAGS: ['foreignObject'],
    HTML_INTEGRATION_POINTS: { foreignobject: true },
    FORBID_TAGS: ['script', 'iframe', 'object', 'embed'],
    ALLOW_UNKNOWN_PROTOCOLS: false
  });
}

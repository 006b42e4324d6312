// How a note's text divides into its front-matter block and its body, and how the two are
// joined again. The front matter never passes through the block editor, so it is kept byte for
// byte as long as the user does not edit it. A note written with CRLF line ends is read the same
// way and joined back with CRLF.

export type LineEnd = '\n' | '\r\n';

export interface SplitDocument {
  /** The text between the delimiter lines, with LF line ends; null when the note has no front-matter block. */
  frontmatter: string | null;
  body: string;
  /** The line end of the delimiter lines; LF when there is no front-matter block. */
  eol: LineEnd;
}

export function splitFrontmatter(text: string): SplitDocument {
  const eol: LineEnd | null = text.startsWith('---\n') ? '\n' : text.startsWith('---\r\n') ? '\r\n' : null;
  if (eol === null) return { frontmatter: null, body: text, eol: '\n' };
  const rest = text.slice(3 + eol.length);
  // The shortest run after the opening line followed by an optional line break, "---" and then a
  // line break or the end of the text. A "---" at the end of a line of the block closes it too.
  let from = 0;
  for (;;) {
    const at = rest.indexOf('---', from);
    if (at < 0) return { frontmatter: null, body: text, eol: '\n' };
    const after = at + 3;
    if (after === rest.length || rest.startsWith(eol, after)) {
      const before = rest.slice(0, at);
      const raw = before.endsWith(eol) ? before.slice(0, before.length - eol.length) : before;
      const frontmatter = eol === '\n' ? raw : raw.replace(/\r\n/g, '\n');
      let body = rest.slice(Math.min(after + eol.length, rest.length));
      if (body.startsWith(eol)) body = body.slice(eol.length);
      return { frontmatter, body, eol };
    }
    from = at + 1;
  }
}

export function joinFrontmatter(frontmatter: string | null, body: string, eol: LineEnd = '\n'): string {
  if (frontmatter === null) return body;
  const block = eol === '\n' ? frontmatter : frontmatter.replace(/\r?\n/g, eol);
  return `---${eol}${block}${eol}---${eol}${eol}${body}`;
}

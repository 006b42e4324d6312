// How a note's text divides into its front-matter block and its body, and how the two are
// joined again. The front matter never passes through the block editor, so it is kept byte for
// byte as long as the user does not edit it.

export interface SplitDocument {
  /** The text between the delimiter lines; null when the note has no front-matter block. */
  frontmatter: string | null;
  body: string;
}

const OPENING = '---\n';

export function splitFrontmatter(text: string): SplitDocument {
  if (!text.startsWith(OPENING)) return { frontmatter: null, body: text };
  const rest = text.slice(OPENING.length);
  // The shortest run after the opening line followed by an optional line break, "---" and then a
  // line break or the end of the text. A "---" at the end of a line of the block closes it too.
  let from = 0;
  for (;;) {
    const at = rest.indexOf('---', from);
    if (at < 0) return { frontmatter: null, body: text };
    const after = at + 3;
    if (after === rest.length || rest[after] === '\n') {
      const frontmatter = at > 0 && rest[at - 1] === '\n' ? rest.slice(0, at - 1) : rest.slice(0, at);
      let body = rest.slice(Math.min(after + 1, rest.length));
      if (body.startsWith('\n')) body = body.slice(1);
      return { frontmatter, body };
    }
    from = at + 1;
  }
}

export function joinFrontmatter(frontmatter: string | null, body: string): string {
  if (frontmatter === null) return body;
  return `---\n${frontmatter}\n---\n\n${body}`;
}

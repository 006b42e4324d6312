// The whole note around the rich view's body: the front matter is joined back from the note's
// current text after a body edit, and a front-matter edit takes the live body with it. Both run
// synchronously, so that a pending edit can be written out at the moment its text is needed.
import { serializeFrontmatter, type FrontmatterData } from '$lib/frontmatter/parse';
import { joinFrontmatter, splitFrontmatter } from './markdown';

/**
 * The whole note after a body edit: everything before the body (the front matter block, its line
 * ends, and the blank line after it or its absence) is kept from the text as it is now, byte for
 * byte. Joined anew, a block written with no blank line after it (as other editors write it)
 * gained one on every edit of the body.
 */
export function withCurrentFrontmatter(currentText: string, body: string): string {
  const split = splitFrontmatter(currentText);
  const before = currentText.slice(0, currentText.length - split.body.length);
  // A block that closes at the very end of the text has no line break to keep before a new body.
  if (split.frontmatter !== null && body !== '' && !before.endsWith(split.eol)) return joinFrontmatter(split.frontmatter, body, split.eol);
  return before + body;
}

/**
 * The whole note after a front-matter edit. An empty mapping removes the block. The body comes
 * from the live rich view when there is one; if its writer fails, the body as last loaded or
 * saved is kept, so the front-matter change is saved all the same.
 */
export function withFrontmatter(mapping: FrontmatterData, currentText: string, liveBody: (() => string) | null): string {
  const frontmatter = Object.keys(mapping).length === 0 ? null : serializeFrontmatter(mapping).replace(/\n+$/, '');
  const split = splitFrontmatter(currentText);
  let body = split.body;
  if (liveBody) {
    try {
      body = liveBody();
    } catch (failure) {
      console.error('[Editor] body serialisation failed; keeping the last body', failure);
    }
  }
  return joinFrontmatter(frontmatter, body, split.eol);
}

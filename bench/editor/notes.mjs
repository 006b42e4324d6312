// The benchmark's notes: one list of blocks written out twice, as Markdown for the program and as
// plain HTML for the floor (the same text laid out by the web view with nothing of the editor).

/** The text typed in every keystroke measurement: letters only, so every key adds one character. */
export const TYPED = 'thequickbrownfoxjumpsover';

/** The paragraph the caret is put after before typing; the first block of text in both forms. */
export const START_TEXT = 'Start here';

const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** Sections of headings, paragraphs with inline marks and links, nested lists, quotes and code. */
export function generateNote(targetBytes) {
  const markdown = ['---\ntitle: Large note\ntags: [bench]\n---\n', '# First\n', `${START_TEXT}\n`];
  const html = ['<h1>First</h1>', `<p>${START_TEXT}</p>`];
  let size = markdown.join('\n').length;
  for (let section = 1; size < targetBytes; section++) {
    const sentence = (n) => ({
      md: `Paragraph ${n} with **bold**, *italic*, \`code\` and a [link](notes/n${n}.md). `,
      html: `Paragraph ${n} with <strong>bold</strong>, <em>italic</em>, <code>code</code> and a <a href="notes/n${n}.md">link</a>. `
    });
    const line = sentence(section);
    const block = [
      `## Section ${section}`,
      '',
      line.md.repeat(4).trimEnd(),
      '',
      `- first item of ${section}`,
      `- second item of ${section}`,
      `  - nested item of ${section}`,
      '',
      `> quoted line ${section}`,
      '',
      '```ts',
      `const value${section} = ${section};`,
      '```',
      ''
    ].join('\n');
    markdown.push(block);
    size += block.length + 1;
    html.push(
      `<h2>Section ${section}</h2>`,
      `<p>${line.html.repeat(4).trimEnd()}</p>`,
      `<ul><li>first item of ${section}</li><li>second item of ${section}<ul><li>nested item of ${section}</li></ul></li></ul>`,
      `<blockquote><p>quoted line ${section}</p></blockquote>`,
      `<pre><code>${escapeHtml(`const value${section} = ${section};`)}</code></pre>`
    );
  }
  markdown.push('## The end\n');
  html.push('<h2>The end</h2>');
  return { markdown: markdown.join('\n'), html: html.join('') };
}

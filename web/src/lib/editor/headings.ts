// The headings of a note as the outline lists them: ATX headings outside front matter and fenced
// code, with their 1-based line in the whole text.

export interface Heading {
  level: number;
  text: string;
  line: number;
  index: number;
}

const FENCE = /^\s*(```|~~~)/;
const HEADING = /^(#{1,6})\s+(.*)$/;

export function extractHeadings(text: string): Heading[] {
  if (text === '') return [];
  const lines = text.split('\n');
  const headings: Heading[] = [];
  let start = 0;
  if (lines[0] === '---') {
    const close = lines.indexOf('---', 1);
    if (close > 0) start = close + 1;
  }
  let fence: string | null = null;
  for (let at = start; at < lines.length; at++) {
    const line = lines[at];
    const fenceMatch = FENCE.exec(line);
    if (fenceMatch) {
      if (fence === null) fence = fenceMatch[1];
      else if (line.includes(fence)) fence = null;
      continue;
    }
    if (fence !== null) continue;
    const match = HEADING.exec(line);
    if (!match) continue;
    const title = match[2].replace(/\s+$/, '').replace(/\s*#+\s*$/, '').trim();
    if (title === '') continue;
    headings.push({ level: match[1].length, text: title, line: at + 1, index: headings.length });
  }
  return headings;
}

import { describe, expect, it } from 'vitest';
import { areaOffset, areaText, noteText, reportedText, withLineEnds } from './sourceText';

/** The area's value after typing `typed` at the first `|` of the note's area text. */
function typedAt(note: string, marker: string, typed: string): string {
  const shown = areaText(note);
  const at = shown.indexOf(marker);
  return shown.slice(0, at) + typed + shown.slice(at);
}

describe('source view line ends', () => {
  it.each([
    ['a letter in a CRLF note', 'One\r\nTwo\r\nThree\r\n', 'Two', 'X', 'One\r\nXTwo\r\nThree\r\n'],
    ['a line break in a CRLF note', 'One\r\nTwo\r\n', 'Two', '\n', 'One\r\n\r\nTwo\r\n'],
    ['a pasted paragraph in a CRLF note', 'One\r\nTwo', 'Two', 'a\nb\n', 'One\r\na\r\nb\r\nTwo'],
    ['a letter on an LF line of a mixed note', 'One\r\nTwo\nThree\r', 'Three', 'X', 'One\r\nTwo\nXThree\r'],
    ['a line break at the end of a CRLF line of a mixed note', 'One\r\nTwo\nThree', '\nTwo', '\n', 'One\r\n\r\nTwo\nThree'],
    ['a line break at the end of an LF line of a mixed note', 'One\r\nTwo\nThree\r\n', '\nThree', '\n', 'One\r\nTwo\n\nThree\r\n'],
    ['a line break in a lone-CR note', 'One\rTwo\r', 'Two', '\n', 'One\r\rTwo\r'],
    ['a letter on the last line, without a line end', 'One\r\nTwo', 'o', 'X', 'One\r\nTwXo']
  ])('%s changes only the typed bytes', (_case, note, marker, typed, expected) => {
    expect(withLineEnds(note, typedAt(note, marker, typed))).toBe(expected);
  });

  it.each([
    ['CRLF', 'One\r\nTwo\r\n', 'OneTwo\r\n'],
    ['lone CR', 'One\rTwo\r', 'OneTwo\r'],
    ['mixed', 'One\r\nTwo\nThree', 'OneTwo\nThree']
  ])('joining two lines of a %s note removes the whole line end', (_case, note, expected) => {
    const shown = areaText(note);
    const at = shown.indexOf('\n');
    expect(withLineEnds(note, shown.slice(0, at) + shown.slice(at + 1))).toBe(expected);
  });

  it('gives the note back byte for byte once the typing is undone, and an LF note as typed', () => {
    const note = 'A\r\n\r\nB\rC\nD\r\n';
    expect(withLineEnds(note, areaText(note))).toBe(note);
    expect(withLineEnds('A\nB\n', 'A\nBc\n')).toBe('A\nBc\n');
  });

  it('keeps every line the user left alone, whatever was typed where, and undoes to the original bytes', () => {
    // A small generator of its own, so that a failure replays.
    let seed = 7;
    const random = (below: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % below;
    };
    const ends = ['\r\n', '\n', '\r'];
    const words = ['a', 'b', 'ab', '', '- x', '# h'];
    for (let round = 0; round < 300; round++) {
      let note = '';
      for (let line = random(8); line > 0; line--) note += words[random(words.length)] + ends[random(3)];
      note += words[random(words.length)];
      const shown = areaText(note);
      let typed = shown;
      for (let edit = 1 + random(3); edit > 0; edit--) {
        const at = random(typed.length + 1);
        const cut = random(3);
        typed = typed.slice(0, at) + ['', 'z', '\n', 'q\nw'][random(4)] + typed.slice(Math.min(typed.length, at + cut));
      }
      const saved = withLineEnds(note, typed);
      expect(areaText(saved)).toBe(typed);
      expect(withLineEnds(saved, shown)).toBe(note);
    }
  });

  it('maps an offset of the note to the area, a CRLF counting once', () => {
    const note = 'ab\r\ncd\r\nef';
    const shown = areaText(note);
    expect([0, 2, 3, 4, 6, 8].map((offset) => areaOffset(note, offset))).toEqual([0, 2, 2, 3, 5, 6]);
    expect(shown.slice(areaOffset(note, 4), areaOffset(note, 6))).toBe('cd');
  });

  it('keeps the area as it is when it is given back the text it reported, and reports in the note line ends', () => {
    const area = document.createElement('textarea');
    const note = 'One\r\nTwo\r\n';
    const action = noteText(area, note);
    expect(area.value).toBe('One\nTwo\n');
    area.value = 'One\nTwo!\n';
    area.setSelectionRange(8, 8);
    const reported = reportedText(area);
    expect(reported).toBe('One\r\nTwo!\r\n');
    action.update(reported);
    expect([area.value, area.selectionStart]).toEqual(['One\nTwo!\n', 8]);
    // Undone in the area: the reported text is the note as it was.
    area.value = 'One\nTwo\n';
    expect(reportedText(area)).toBe(note);
    // A text from elsewhere (a reload) replaces what the area shows.
    action.update('Other\r\n');
    expect(area.value).toBe('Other\n');
    area.value = 'Other\nline\n';
    expect(reportedText(area)).toBe('Other\r\nline\r\n');
  });
});

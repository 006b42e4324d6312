// The source view's text area holds a note with LF line ends only: the browser turns every CRLF
// and lone CR into LF, both when the text is put in and in what it reads back. A note with other
// line ends must not be rewritten by a key typed anywhere in it, so what the area reports is
// mapped back onto the note as it was shown: everything outside the typed stretch keeps its own
// bytes, and line breaks typed take the line end of the line they were typed in.

/** The note as the text area holds it. */
export function areaText(text: string): string {
  return text.includes('\r') ? text.replace(/\r\n?/g, '\n') : text;
}

/** Where `offset` of `text` falls in the text area's value (a CRLF is one character there; inside one is before it). */
export function areaOffset(text: string, offset: number): number {
  let pairs = 0;
  for (let at = text.indexOf('\r\n'); at >= 0 && at < offset; at = text.indexOf('\r\n', at + 2)) pairs++;
  return offset - pairs;
}

/** Offset in `note` of the place `shown` characters into the area's value (before a line end, never inside one). */
function noteOffset(note: string, shown: number): number {
  let index = 0;
  for (let count = 0; count < shown && index < note.length; count++) {
    index += note.charCodeAt(index) === 13 && note.charCodeAt(index + 1) === 10 ? 2 : 1;
  }
  return index;
}

/**
 * The line end for breaks typed at `offset` of `note`: at the start of a line (where a break typed
 * after an existing one lands) the line end before it, else the one ending the line, else LF.
 */
function lineEndAt(note: string, offset: number): string {
  const before = /(\r\n|\r|\n)$/.exec(note.slice(Math.max(0, offset - 2), offset))?.[1];
  if (before) return before;
  const rest = /\r\n|\r|\n/.exec(note.slice(offset));
  if (rest) return rest[0];
  return /(\r\n|\r|\n)[^\r\n]*$/.exec(note)?.[1] ?? '\n';
}

/** The line break ending `line`, or null for a last line without one. */
function breakOf(line: string): string | null {
  return /(\r\n|\r|\n)$/.exec(line)?.[1] ?? null;
}

/** Lines keeping their line ends (a lone CR ends a line too). */
function linesOf(text: string): string[] {
  return text === '' ? [] : text.split(/(?<=\r\n|\r(?!\n)|\n)/);
}

// Beyond this many lines added or removed in one report the lines are paired by position.
const MAX_LINE_EDITS = 400;

/**
 * The lines of `a` and `b` that stay, as pairs of indexes in order (a shortest edit script), or
 * null when more than MAX_LINE_EDITS lines differ.
 */
function keptLines(a: string[], b: string[]): Array<[number, number]> | null {
  const n = a.length;
  const m = b.length;
  const offset = n + m + 1;
  let frontier = new Int32Array(2 * offset + 1);
  const trace: Int32Array[] = [];
  for (let d = 0; d <= Math.min(n + m, MAX_LINE_EDITS); d++) {
    trace.push(frontier.slice());
    const next = frontier.slice();
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && frontier[offset + k - 1] < frontier[offset + k + 1]) ? frontier[offset + k + 1] : frontier[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      next[offset + k] = x;
      if (x >= n && y >= m) {
        // Walk back through the fronts to list the diagonal (kept) steps.
        const pairs: Array<[number, number]> = [];
        let cx = n;
        let cy = m;
        for (let step = d; step > 0; step--) {
          const front = trace[step];
          const ck = cx - cy;
          const down = ck === -step || (ck !== step && front[offset + ck - 1] < front[offset + ck + 1]);
          const pk = down ? ck + 1 : ck - 1;
          const px = front[offset + pk];
          const py = px - pk;
          const sx = down ? px : px + 1;
          while (cx > sx && cy > (down ? py + 1 : py)) pairs.push([--cx, --cy]);
          cx = px;
          cy = py;
        }
        while (cx > 0 && cy > 0) pairs.push([--cx, --cy]);
        return pairs.reverse();
      }
    }
    frontier = next;
  }
  return null;
}

/**
 * The note after the area's value went from `areaText(note)` to `typed`: the lines the user did
 * not change keep their bytes, line ends included, and each line typed takes the line end of
 * the line it replaced, or of the line before it.
 */
export function withLineEnds(note: string, typed: string): string {
  if (!note.includes('\r')) return typed;
  const shown = areaText(note);
  if (shown === typed) return note;
  const shortest = Math.min(shown.length, typed.length);
  let head = 0;
  while (head < shortest && shown.charCodeAt(head) === typed.charCodeAt(head)) head++;
  let tail = 0;
  while (tail < shortest - head && shown.charCodeAt(shown.length - 1 - tail) === typed.charCodeAt(typed.length - 1 - tail)) tail++;
  // The changed stretch, widened to whole lines of both texts.
  const start = shown.lastIndexOf('\n', head - 1) + 1;
  let end = shown.length - tail;
  if (end > start && shown.charCodeAt(end - 1) !== 10) {
    const next = shown.indexOf('\n', end);
    end = next < 0 ? shown.length : next + 1;
  }
  const typedEnd = typed.length - (shown.length - end);
  const from = noteOffset(note, start);
  const to = from + noteOffset(note.slice(from), end - start);
  const before = linesOf(note.slice(from, to));
  const after = linesOf(typed.slice(start, typedEnd));
  const oldLines = before.map(areaText);
  const fallback = lineEndAt(note, from);
  const pairs = keptLines(oldLines, after) ?? [];
  pairs.push([oldLines.length, after.length]);
  let out = '';
  let oldAt = 0;
  let newAt = 0;
  for (const [keptOld, keptNew] of pairs) {
    // A stretch of replaced lines: the n-th line typed takes the n-th removed line's line end.
    const removed = before.slice(oldAt, keptOld);
    for (let index = newAt; index < keptNew; index++) {
      const line = after[index];
      if (!line.endsWith('\n')) {
        out += line;
        continue;
      }
      const candidates = [removed[Math.min(index - newAt, removed.length - 1)], before[oldAt - 1], before[keptOld]];
      const eol = candidates.map((candidate) => (candidate === undefined ? null : breakOf(candidate))).find((found) => found) ?? fallback;
      out += line.slice(0, -1) + eol;
    }
    if (keptOld < before.length) out += before[keptOld];
    oldAt = keptOld + 1;
    newAt = keptNew + 1;
  }
  return note.slice(0, from) + out + note.slice(to);
}

interface Shown {
  /** The note as last shown or reported, with its own line ends. */
  note: string;
  /** The area's value for it. */
  value: string;
}

const shownIn = new WeakMap<HTMLTextAreaElement, Shown>();

/**
 * Svelte action: keeps `text` shown in the text area. A text equal to the one last shown or
 * reported leaves the area alone (so its caret and undo history stay); any other replaces it.
 */
export function noteText(area: HTMLTextAreaElement, text: string) {
  const show = (next: string) => {
    const current = shownIn.get(area);
    if (current && current.note === next) return;
    const value = areaText(next);
    shownIn.set(area, { note: next, value });
    if (area.value !== value) area.value = value;
  };
  show(text);
  return { update: show };
}

/** The note as the text area now holds it, in the line ends of the note it showed. */
export function reportedText(area: HTMLTextAreaElement): string {
  const value = area.value;
  const current = shownIn.get(area);
  if (!current) return value;
  const note = current.value === value ? current.note : withLineEnds(current.note, value);
  shownIn.set(area, { note, value });
  return note;
}

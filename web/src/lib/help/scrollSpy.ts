// Which section the reader is in: the last one whose top has passed the reading line.
export interface SectionPosition {
  id: string;
  top: number;
}

export function activeSectionFor(positions: readonly SectionPosition[], scrollTop: number, offset = 0): string | null {
  if (positions.length === 0) return null;
  let active = positions[0].id;
  for (const position of positions) if (position.top <= scrollTop + offset) active = position.id;
  return active;
}

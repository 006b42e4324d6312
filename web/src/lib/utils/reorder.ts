/**
 * The index the dragged item must have after a drop on `overId` (`after`: the pointer is in the
 * lower half of that row), or null when the drop changes nothing.
 */
export function computeDropIndex(
  ids: readonly string[],
  dragId: string,
  overId: string,
  after: boolean
): number | null {
  const present = ids.indexOf(dragId);
  if (present === -1 || dragId === overId) return null;
  const rest = ids.filter((_, index) => index !== present);
  const over = rest.indexOf(overId);
  if (over === -1) return null;
  const destination = over + (after ? 1 : 0);
  return destination === present ? null : destination;
}

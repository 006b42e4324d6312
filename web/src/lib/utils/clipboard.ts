// The page's one way to put text on the clipboard; a page without clipboard access fails with an
// error the caller reports like any other.
export async function writeClipboard(text: string): Promise<void> {
  if (!navigator.clipboard) throw new Error('Clipboard unavailable');
  await navigator.clipboard.writeText(text);
}

// The blocks of a note read from its file carry ids that are unique in the note, given when it was
// read. The library checks the ids of every block a change brings against each other and finds
// each of them from the top of the document, which for the rest of a long note added at once
// (sixteen thousand blocks) took seconds; a change marked with KNOWN_BLOCK_IDS skips that check.
// Every other change is checked as before.
import type { EditorState, Transaction } from 'prosemirror-state';

export const KNOWN_BLOCK_IDS = 'quivet:known-block-ids';

type Append = (transactions: readonly Transaction[], oldState: EditorState, newState: EditorState) => Transaction | null | undefined;

/** Returns whether the library's id check was found (and now lets marked changes through). */
export function skipIdCheckOfKnownBlocks(state: EditorState): boolean {
  const plugin = state.plugins.find((each) => (each as unknown as { key: string }).key.startsWith('uniqueID$'));
  const spec = plugin?.spec as { appendTransaction?: Append } | undefined;
  const check = spec?.appendTransaction;
  if (!spec || !check) return false;
  spec.appendTransaction = (transactions, oldState, newState) =>
    transactions.every((tr) => tr.getMeta(KNOWN_BLOCK_IDS) === true) ? null : check.call(spec, transactions, oldState, newState);
  return true;
}

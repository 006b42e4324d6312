// The numbers of numbered list items, shown through a decoration on each item. The library's own
// numbering walks every node from the edit to the end of the note on each change, so typing near
// the top of a long note paid for all of it; here a change renumbers only the runs of items it
// touched, and stops past them as soon as a number comes out as it already was.
import type { Node as PmNode } from 'prosemirror-model';
import { Plugin, PluginKey, type EditorState } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';
import { touchedRanges } from './touchedRanges';

const LIBRARY_NUMBERING = 'numbered-list-indexing-decorations$';

interface NumberSpec {
  listIndex: number;
}

const isNumbered = (node: PmNode) => node.type.name === 'blockContainer' && node.firstChild?.type.name === 'numberedListItem';

/** The number decoration of the item at `pos` (a block container), or undefined. */
function numberAt(set: DecorationSet, pos: number): Decoration | undefined {
  return set.find(pos + 1, pos + 1, (spec: NumberSpec) => spec.listIndex !== undefined).find((deco) => deco.from === pos + 1);
}

function numberDecoration(item: PmNode, pos: number, index: number): Decoration {
  const content = item.firstChild!;
  return Decoration.node(pos + 1, pos + 1 + content.nodeSize, { 'data-index': String(index) }, { listIndex: index } satisfies NumberSpec);
}

/** Numbers every item of the document: block groups and containers are walked, never their text. */
function numberAll(doc: PmNode): DecorationSet {
  const found: Decoration[] = [];
  const group = (node: PmNode, contentStart: number) => {
    let index = 0;
    let previousNumbered = false;
    node.forEach((child, offset) => {
      const pos = contentStart + offset;
      if (isNumbered(child)) {
        index = previousNumbered ? index + 1 : Number(child.firstChild!.attrs.start) || 1;
        found.push(numberDecoration(child, pos, index));
        previousNumbered = true;
      } else previousNumbered = false;
      if (child.type.name === 'blockContainer') {
        const children = child.lastChild;
        if (children && children !== child.firstChild && children.type.name === 'blockGroup') {
          group(children, pos + child.nodeSize - 1 - children.nodeSize + 1);
        }
      }
    });
  };
  doc.forEach((child, offset) => {
    if (child.type.name === 'blockGroup') group(child, offset + 1);
  });
  return DecorationSet.create(doc, found);
}

/**
 * Renumbers the items of the group at `groupPos` whose children touch [from, to]. Numbers are
 * counted from the group's start (the walk to the range is the one the document's own lookups
 * make); past the range, the work stops at the end of a run or at a number already right.
 */
function renumberGroup(set: DecorationSet, doc: PmNode, group: PmNode, groupPos: number, from: number, to: number): DecorationSet {
  const removed: Decoration[] = [];
  const added: Decoration[] = [];
  let index: number | null = null;
  let touched = false;
  let pos = groupPos + 1;
  for (let i = 0; i < group.childCount; i++) {
    const child = group.child(i);
    const start = pos;
    pos += child.nodeSize;
    const numbered = isNumbered(child);
    index = numbered ? (index === null ? Number(child.firstChild!.attrs.start) || 1 : index + 1) : null;
    if (pos < from) continue;
    const existing = numberAt(set, start);
    if (start > to) {
      // Past the touched children, a run that ended or a number already right ends the work.
      if (!touched || !numbered) break;
      if (existing && (existing.spec as NumberSpec).listIndex === index) break;
    }
    touched = true;
    if (existing) removed.push(existing);
    if (numbered) added.push(numberDecoration(child, start, index!));
  }
  return removed.length === 0 && added.length === 0 ? set : set.remove(removed).add(doc, added);
}

function renumber(previous: DecorationSet, doc: PmNode, ranges: Array<[number, number]>): DecorationSet {
  let set = previous;
  for (const [rawFrom, rawTo] of ranges) {
    const from = Math.max(0, Math.min(rawFrom, doc.content.size));
    const to = Math.max(from, Math.min(rawTo, doc.content.size));
    // Every group that holds the range, from the outermost in: their text is never entered.
    doc.nodesBetween(from, to, (node, pos) => {
      if (node.type.name === 'blockGroup') {
        set = renumberGroup(set, doc, node, pos, from, to);
        return true;
      }
      return node.type.name === 'blockContainer';
    });
  }
  return set;
}

const key = new PluginKey<DecorationSet>('quivet-list-numbering');

export const listNumberingPlugin = new Plugin<DecorationSet>({
  key,
  state: {
    init: (_config, state: EditorState) => numberAll(state.doc),
    apply: (tr, previous) => (tr.docChanged ? renumber(previous.map(tr.mapping, tr.doc), tr.doc, touchedRanges(tr)) : previous)
  },
  props: {
    decorations(state) {
      return key.getState(state);
    }
  }
});

type Extension = { prosemirrorPlugins?: Array<{ spec: { key?: { key?: string } } }> };
type ExtensionEntry = Extension | ((context: never) => Extension);

/** The numbered list item's spec with the library's numbering replaced by ours. */
export function withOwnNumbering<Spec extends { extensions?: unknown }>(spec: Spec): Spec {
  const swap = (extension: Extension): Extension => ({
    ...extension,
    prosemirrorPlugins: extension.prosemirrorPlugins?.map((plugin) =>
      plugin.spec.key?.key === LIBRARY_NUMBERING ? (listNumberingPlugin as never) : plugin
    )
  });
  const extensions = spec.extensions as ExtensionEntry[] | undefined;
  return {
    ...spec,
    extensions: extensions?.map((entry) =>
      typeof entry === 'function' ? (context: never) => swap(entry(context)) : swap(entry)
    )
  };
}

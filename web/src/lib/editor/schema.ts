// The editor's block schema. The library's default blocks, code block included; the colour
// scheme chooses the code-block and diagram themes once those blocks are our own.
import { BlockNoteSchema } from '@blocknote/core';

export type ColorScheme = 'light' | 'dark';

export function buildQuivetSchema(scheme: ColorScheme) {
  void scheme;
  return BlockNoteSchema.create();
}

// The editor's block schema: the library's default blocks, inline nodes and styles, our own code
// block and Mermaid diagram block, plus the three kinds that keep what the library cannot show:
// a raw Markdown block (edited as its source), a raw inline node and an inline image. The colour scheme chooses the
// code-block and diagram themes.
import {
  BlockNoteSchema,
  createBlockSpec,
  createInlineContentSpec,
  defaultBlockSpecs,
  defaultInlineContentSpecs,
  defaultStyleSpecs
} from '@blocknote/core';
import { createQuivetCodeBlockSpec } from './blocks/codeBlock';
import { withOwnNumbering } from './blocks/listNumbering';
import { createMermaidBlockSpec } from './blocks/mermaidBlock';
import { rawMarkdownBlock } from './blocks/rawBlock';

export type ColorScheme = 'light' | 'dark';

/** Inline Markdown the editor has no node for (HTML, entities, reference links, math, ...). */
const rawInline = createInlineContentSpec(
  {
    type: 'rawInline',
    propSchema: { source: { default: '' }, shown: { default: '' }, kind: { default: '' } },
    content: 'none'
  },
  {
    render: (inline) => {
      const dom = document.createElement('span');
      dom.className = `qv-raw-inline${inline.props.kind ? ` qv-raw-${inline.props.kind}` : ''}`;
      dom.textContent = String(inline.props.shown);
      dom.title = String(inline.props.source);
      return { dom };
    }
  }
);

/** An image inside a paragraph, list item or table cell. */
const inlineImage = createInlineContentSpec(
  {
    type: 'inlineImage',
    propSchema: { url: { default: '' }, alt: { default: '' }, source: { default: '' } },
    content: 'none'
  },
  {
    render: (inline, _update, editor) => {
      const dom = document.createElement('img');
      dom.className = 'qv-inline-image';
      const url = String(inline.props.url);
      // A vault picture is read through the editor's hook; the file path itself cannot load.
      if (editor?.resolveFileUrl) void editor.resolveFileUrl(url).then((shown) => (dom.src = shown));
      else dom.src = url;
      dom.alt = String(inline.props.alt);
      dom.draggable = false;
      return { dom };
    }
  }
);

function createSchema(scheme: ColorScheme) {
  return BlockNoteSchema.create({
    blockSpecs: {
      ...defaultBlockSpecs,
      numberedListItem: withOwnNumbering(defaultBlockSpecs.numberedListItem),
      codeBlock: createQuivetCodeBlockSpec(scheme),
      mermaid: createMermaidBlockSpec(scheme),
      rawMarkdown: rawMarkdownBlock()
    },
    inlineContentSpecs: { ...defaultInlineContentSpecs, rawInline, inlineImage },
    styleSpecs: defaultStyleSpecs
  });
}

type QuivetSchema = ReturnType<typeof createSchema>;
const schemas = new Map<ColorScheme, QuivetSchema>();

/** The schema of a colour scheme, built once per page: every editor of that scheme shares it. */
export function buildQuivetSchema(scheme: ColorScheme): QuivetSchema {
  let schema = schemas.get(scheme);
  if (!schema) {
    schema = createSchema(scheme);
    schemas.set(scheme, schema);
  }
  return schema;
}

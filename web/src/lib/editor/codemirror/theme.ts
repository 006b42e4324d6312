// The code viewer's look and highlight colours, one set for dark themes and one for light ones.
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import type { Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { tags } from '@lezer/highlight';

const MONO = "'Geist Mono Variable','SF Mono','Monaco','Cascadia Code',monospace";

const PALETTES = {
  dark: {
    keyword: '#ff7b72',
    string: '#a5d6ff',
    number: '#79c0ff',
    comment: '#8b949e',
    call: '#d2a8ff',
    property: '#7ee787',
    type: '#ffa657'
  },
  light: {
    keyword: '#cf222e',
    string: '#0a3069',
    number: '#0550ae',
    comment: '#6e7781',
    call: '#8250df',
    property: '#116329',
    type: '#953800'
  }
} as const;

function highlight(dark: boolean): HighlightStyle {
  const colours = dark ? PALETTES.dark : PALETTES.light;
  return HighlightStyle.define([
    { tag: [tags.keyword, tags.modifier, tags.operatorKeyword], color: colours.keyword },
    { tag: [tags.string, tags.special(tags.string)], color: colours.string },
    { tag: [tags.number, tags.bool, tags.null], color: colours.number },
    { tag: [tags.comment, tags.lineComment, tags.blockComment], color: colours.comment, fontStyle: 'italic' },
    {
      tag: [tags.function(tags.variableName), tags.function(tags.propertyName)],
      color: colours.call
    },
    { tag: [tags.propertyName, tags.attributeName], color: colours.property },
    { tag: [tags.typeName, tags.className, tags.tagName], color: colours.type }
  ]);
}

export function cmTheme(dark: boolean): Extension {
  const look = EditorView.theme(
    {
      '&': { backgroundColor: 'transparent', color: 'var(--color-text-body)', fontSize: '12.5px', height: '100%' },
      '.cm-scroller': { fontFamily: MONO, lineHeight: '1.65' },
      '.cm-content': { padding: '12px 0' },
      '.cm-gutters': { backgroundColor: 'transparent', border: 'none', color: 'var(--color-text-muted)' },
      '.cm-lineNumbers .cm-gutterElement': { padding: '0 12px 0 16px' },
      '.cm-activeLine, .cm-activeLineGutter': { backgroundColor: 'transparent' }
    },
    { dark }
  );
  return [look, syntaxHighlighting(highlight(dark))];
}

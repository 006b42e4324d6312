import { it } from 'vitest';
import { RichView } from './richView';

function note(target: number) {
  const parts: string[] = ['---\ntitle: x\n---\n'];
  let size = 0;
  for (let s = 1; size < target; s++) {
    const b = [`## Section ${s}`, '', `Paragraph ${s} with **bold**, *italic*, \`code\` and a [link](notes/n${s}.md). `.repeat(4), '', `- first item of ${s}`, `- second item of ${s}`, `  - nested item of ${s}`, '', `> quoted line ${s}`, '', '```ts', `const value${s} = ${s};`, '```', '', ''].join('\n');
    parts.push(b); size += b.length;
  }
  return parts.join('\n');
}

it('profiles', async () => {
  const element = document.createElement('div');
  document.body.append(element);
  const body = note(Number(process.env.KB ?? 300) * 1024);
  let t = performance.now();
  const view = (await RichView.create({ element, locale: 'en', scheme: 'dark', readonly: false, spellCheck: true, onEdit: () => {} }, { body }, () => false))!;
  const m = (n: string) => performance.getEntriesByName(n).pop()!.startTime;
  console.log('total', performance.now() - t, 'read', m('quivet:editor-read-end') - m('quivet:editor-read-start'), 'create', m('quivet:editor-created') - m('quivet:editor-read-end'), 'mount', m('quivet:editor-mounted') - m('quivet:editor-created'));
  view.destroy();
}, 300000);

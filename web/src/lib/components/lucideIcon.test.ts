import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/svelte';
import PackageIcon from '../../../node_modules/@lucide/svelte/dist/Icon.svelte';
import { __iconData as circleHelp } from '../../../node_modules/@lucide/svelte/dist/icons/circle-question-mark.svelte';
import { __iconData as lock } from '../../../node_modules/@lucide/svelte/dist/icons/lock.svelte';
import { __iconData as x } from '../../../node_modules/@lucide/svelte/dist/icons/x.svelte';
import LucideIcon, { type IconProps } from './LucideIcon.svelte';

type Drawn = { attributes: Record<string, string>; shapes: string[] };

function drawn(container: HTMLElement): Drawn {
  const svg = container.querySelector('svg')!;
  return {
    attributes: Object.fromEntries([...svg.attributes].map((attribute) => [attribute.name, attribute.value])),
    shapes: [...svg.children].map((shape) => `${shape.namespaceURI} ${shape.outerHTML}`)
  };
}

describe('Lucide icons', () => {
  // The icons the interface draws, as the package's own component draws them: the same element,
  // attributes and shapes (paths, rectangles and circles), with the properties call sites give.
  it.each<[string, IconProps['icon'], Omit<IconProps, 'icon'>]>([
    ['x, no properties', x, {}],
    ['x, size and stroke', x, { size: 16, strokeWidth: 1.5 }],
    ['lock (a rectangle and a path)', lock, { size: 11 }],
    ['help (a circle and paths)', circleHelp, { size: 14 }],
    ['a class of its own', x, { size: 12, class: 'spin' }],
    ['a colour', x, { color: '#ff0000' }],
    ['hidden by the call site', x, { 'aria-hidden': 'true' }],
    ['labelled: not hidden', x, { 'aria-label': 'Fermer' }],
    ['a role: not hidden', lock, { role: 'img' }],
    ['classes as a list', x, { class: ['spin', { faded: true }] }]
  ])('%s', (_, icon, props) => {
    const ours = drawn(render(LucideIcon, { props: { icon, ...props } }).container);
    const theirs = drawn(render(PackageIcon, { props: { icon, ...props } }).container);
    expect(ours).toEqual(theirs);
    expect(ours.shapes.length).toBe(icon.node.length);
    expect(ours.shapes.every((shape) => shape.startsWith('http://www.w3.org/2000/svg '))).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';
import { reroute } from './hooks';

describe('page addresses', () => {
  it.each([
    ['/index.html', '/'],
    ['/_visual.html', '/_visual'],
    ['/_visual', undefined],
    ['/', undefined]
  ])('%s is routed as %s', (path, route) => {
    expect(reroute({ url: new URL(`quivet://localhost${path}`), fetch } as never)).toBe(route);
  });
});

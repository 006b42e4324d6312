import { describe, expect, it } from 'vitest';
import { initSentry, makeBeforeSend, shouldInit, stripHome } from './sentry';

describe('interface crash-report scrubber', () => {
  const unixHome = '/home/ada';
  const windowsHome = 'C:\\Users\\ada';

  it.each([
    ['an exception message', unixHome, { exception: { values: [{ value: 'ENOENT /home/ada/v/a.md' }] } }, { exception: { values: [{ value: 'ENOENT ~/v/a.md' }] } }],
    ['a frame path', unixHome, { frames: [{ abs_path: '/home/ada/x.js' }] }, { frames: [{ abs_path: '~/x.js' }] }],
    ['a breadcrumb and extra data', unixHome, { breadcrumbs: [{ message: 'open /home/ada/n' }], extra: { p: '/home/ada' } }, { breadcrumbs: [{ message: 'open ~/n' }], extra: { p: '~' } }],
    ['a Windows home, escaped in the JSON text', windowsHome, { message: 'C:\\Users\\ada\\notes\\a.md' }, { message: '~\\notes\\a.md' }],
    ['a bearer token', unixHome, { message: 'Authorization: Bearer abc.DEF_1' }, { message: 'Authorization: Bearer [redacted]' }],
    ['the machine name', unixHome, { server_name: 'ada-laptop', message: 'x' }, { message: 'x' }],
    ['a short home, left alone', 'C:\\', { message: 'C:\\Windows' }, { message: 'C:\\Windows' }],
    ['another letter case, left alone', unixHome, { message: '/HOME/ADA/x' }, { message: '/HOME/ADA/x' }]
  ])('scrubs %s', (_name, home, event, expected) => {
    expect(makeBeforeSend(() => home)(event)).toEqual(expected);
  });

  it('replaces every occurrence, and nothing with an empty home', () => {
    expect(stripHome('/h/a and /h/a', '/h/a')).toBe('~ and ~');
    expect(stripHome('/h/a', '')).toBe('/h/a');
  });
});

describe('starting the interface reporting', () => {
  it('needs consent and a production build', () => {
    expect([shouldInit(true, true), shouldInit(true, false), shouldInit(false, true)]).toEqual([true, false, false]);
  });

  it('starts nothing without an endpoint, whatever the consent', async () => {
    expect(await initSentry(true, '')).toBe(false);
  });
});

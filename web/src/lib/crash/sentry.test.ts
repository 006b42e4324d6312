import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';
import { captureException, captureMessage, setCrashReporter } from '$lib/utils/crashReport';
import { initSentry, makeBeforeSend, shouldInit, stripHome } from './sentry';

const sdk = vi.hoisted(() => ({
  init: vi.fn(),
  captureException: vi.fn(),
  captureMessage: vi.fn(),
  createTransport: vi.fn()
}));
vi.mock('@sentry/browser', () => sdk);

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

describe('reports from the rest of the interface', () => {
  afterEach(() => {
    vi.unstubAllEnvs();
    removeFakeBridge();
    setCrashReporter(null);
  });

  it('reach the SDK once it has started, with the release of the running version', async () => {
    const fake = installFakeBridge();
    fake.on('plugin:app|version', () => '0.2.0').on('plugin:path|resolve_directory', () => '/home/ada');
    captureException(new Error('before the start'));
    expect(sdk.captureException).not.toHaveBeenCalled();
    vi.stubEnv('PROD', true);
    expect(await initSentry(true, 'https://0123456789abcdef0123456789abcdef@reports.example/42')).toBe(true);
    expect(sdk.init).toHaveBeenCalledWith(expect.objectContaining({ release: 'quivet@0.2.0', environment: 'production' }));
    const failure = new Error('open failed');
    captureException(failure);
    captureMessage('i18n: missing param', 'warning');
    expect(sdk.captureException).toHaveBeenCalledWith(failure);
    expect(sdk.captureMessage).toHaveBeenCalledWith('i18n: missing param', 'warning');
  });
});

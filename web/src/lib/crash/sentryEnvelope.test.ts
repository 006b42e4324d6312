// The real SDK, not a stand-in: what it hands the native side must not let the service record
// the user's address.
import { afterEach, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';
import { captureException, initSentry, scrubEnvelope } from './sentry';

afterEach(() => {
  vi.unstubAllEnvs();
  removeFakeBridge();
});

it('sends sessions and errors without an address and without asking the service to infer one', async () => {
  const envelopes: string[] = [];
  const fake = installFakeBridge();
  fake
    .on('plugin:app|version', () => '0.2.0')
    .on('plugin:path|resolve_directory', () => '/home/ada')
    .on('plugin:sentry|envelope', (args) => {
      envelopes.push(String((args as { envelope: string }).envelope));
      return null;
    });
  vi.stubEnv('PROD', true);
  expect(await initSentry(true, 'https://0123456789abcdef0123456789abcdef@reports.example/42')).toBe(true);
  captureException(new Error('open failed in /home/ada/notes'));
  const { flush } = await import('@sentry/browser');
  await flush(2000);
  await vi.waitFor(() => {
    expect(envelopes.some((text) => text.includes('"type":"session"'))).toBe(true);
    expect(envelopes.some((text) => text.includes('"type":"event"'))).toBe(true);
  });
  const all = envelopes.join('\n');
  expect(all).not.toContain('ip_address');
  expect(all).not.toContain('{{auto}}');
  expect(all).not.toMatch(/"infer_ip":"auto"/);
  expect(all).toContain('~/notes');
});

it('drops an address a later SDK version might add, on any line, and keeps the rest', () => {
  const envelope = [
    '{"sdk":{"settings":{"infer_ip":"auto"}}}',
    '{"type":"session","length":99}',
    '{"sid":"1","attrs":{"release":"quivet@0.2.0","ip_address":"{{auto}}"}}',
    '{"type":"event"}',
    '{"user":{"id":"u","ip_address":"10.0.0.1"},"message":"x"}'
  ].join('\n');
  expect(scrubEnvelope(envelope).split('\n').map((line) => JSON.parse(line))).toEqual([
    { sdk: { settings: { infer_ip: 'never' } } },
    { type: 'session' },
    { sid: '1', attrs: { release: 'quivet@0.2.0' } },
    { type: 'event' },
    { user: { id: 'u' }, message: 'x' }
  ]);
});

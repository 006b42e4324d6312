import { afterEach, describe, expect, it } from 'vitest';
import { openExternalUrl } from './externalLink';
import { toast } from '$lib/stores/toast.svelte';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';

afterEach(() => {
  removeFakeBridge();
  for (const item of toast.toasts) toast.dismiss(item.id);
});

describe('external links', () => {
  it('opens only web addresses, trimmed, with their letter case', async () => {
    const fake = installFakeBridge();
    for (const url of ['  HTTPS://Example.com/A  ', 'mailto:a@b.c', '#top', 'file:///etc/passwd', 'notes/a.md']) {
      await openExternalUrl(url);
    }
    expect(fake.calls).toEqual([{ cmd: 'url_open', args: { url: 'HTTPS://Example.com/A' } }]);
    expect(toast.toasts).toEqual([]);
  });

  it('shows a failure to open as an error toast', async () => {
    installFakeBridge().on('url_open', () => {
      throw 'Failed to open URL';
    });
    await openExternalUrl('https://example.com');
    expect(toast.toasts.at(-1)).toMatchObject({ type: 'error', details: 'Failed to open URL' });
  });
});

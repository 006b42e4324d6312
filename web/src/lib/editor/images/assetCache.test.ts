import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '$lib/testing/fakeBridge';
import { displayAssetUrl, evictAsset, isAssetCached, MISSING_IMAGE_PLACEHOLDER, resolveAssetUrl } from './assetCache';

let fake: FakeBridge;
let disk: Map<string, string>;
// Each test uses its own vault id: the cache lives as long as the module.
let vault = 0;
let vaultId = '';

beforeEach(() => {
  vaultId = `v${++vault}`;
  disk = new Map();
  fake = installFakeBridge();
  fake.on('file_read_base64', ({ relativePath }) => {
    const data = disk.get(relativePath as string);
    if (data === undefined) throw 'No such file or directory (os error 2)';
    return data;
  });
});

afterEach(() => removeFakeBridge());

const reads = () => fake.calls.filter((call) => call.cmd === 'file_read_base64').map((call) => call.args.relativePath);

describe('showing a vault picture', () => {
  it('reads it once as a data URL of its media type, from the note folder', async () => {
    disk.set('notes/assets/p.png', 'UE5H');
    await expect(resolveAssetUrl(vaultId, 'notes/idea.md', 'assets/p.png')).resolves.toBe('data:image/png;base64,UE5H');
    await expect(resolveAssetUrl(vaultId, 'notes/other.md', './assets/../assets/p.png')).resolves.toBe('data:image/png;base64,UE5H');
    expect(reads()).toEqual(['notes/assets/p.png']);
  });

  it('leaves web addresses, data URLs and root paths alone', async () => {
    for (const url of ['https://x.org/a.png', 'data:image/gif;base64,R0lG', '/a.png', '//x.org/a.png']) {
      await expect(resolveAssetUrl(vaultId, 'n.md', url)).resolves.toBe(url);
    }
    expect(reads()).toEqual([]);
  });

  it('shows the placeholder for a missing file and reads it again at the next display', async () => {
    await expect(displayAssetUrl(vaultId, 'n.md', 'gone.png')).resolves.toBe(MISSING_IMAGE_PLACEHOLDER);
    expect(isAssetCached(vaultId, 'gone.png')).toBe(false);
    disk.set('gone.png', 'R0lG');
    await expect(displayAssetUrl(vaultId, 'n.md', 'gone.png')).resolves.toBe('data:image/png;base64,R0lG');
    expect(reads()).toEqual(['gone.png', 'gone.png']);
  });

  it('refuses a destination above the vault without asking the native side', async () => {
    await expect(resolveAssetUrl(vaultId, 'n.md', '../../etc/a.png')).rejects.toThrow('Path outside vault');
    expect(reads()).toEqual([]);
  });

  it('forgets the entry on screen whatever spelling evicts it', async () => {
    disk.set('notes/assets/p.png', 'b2xk');
    await resolveAssetUrl(vaultId, 'notes/idea.md', 'assets/p.png');
    disk.set('notes/assets/p.png', 'bmV3');
    evictAsset(vaultId, 'notes//assets/./sub/../p.png');
    await expect(resolveAssetUrl(vaultId, 'notes/idea.md', 'assets/p.png')).resolves.toBe('data:image/png;base64,bmV3');
    expect(reads()).toHaveLength(2);
  });

  it('draws the placeholder as an SVG of 220 by 140 without text', () => {
    expect(MISSING_IMAGE_PLACEHOLDER.startsWith('data:image/svg+xml;utf8,')).toBe(true);
    const svg = decodeURIComponent(MISSING_IMAGE_PLACEHOLDER.slice('data:image/svg+xml;utf8,'.length));
    expect(svg).toContain('width="220" height="140"');
    expect(svg).toContain('#c0533f');
    expect(svg).not.toContain('<text');
  });
});

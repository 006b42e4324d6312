import { describe, expect, it } from 'vitest';
import {
  assetHref,
  assetPlacement,
  assetVaultPath,
  bytesToBase64,
  collectImageHrefs,
  ensureImageFileName,
  isImageFile,
  isVaultRelativeAsset,
  mediaTypeForPath,
  normalizeVaultPath
} from './assets';

describe('naming a stored picture', () => {
  it.each([
    ['photo.png', 'image/png', 'photo.png'],
    ['Photo.JPG', 'image/png', 'Photo.JPG'],
    ['clip', 'image/png', 'clip.png'],
    ['', 'image/png', 'image.png'],
    ['', 'IMAGE/JPEG', 'image.jpg'],
    ['scan.tiff', 'image/svg+xml', 'scan.tiff.svg'],
    ['.png', 'image/png', '.png.png'],
    ['notes.txt', 'text/plain', 'notes.txt'],
    ['clip', '', 'clip'],
    ['clip', 'image/heic', 'clip']
  ])('%j of type %j is stored as %j', (name, type, stored) => {
    expect(ensureImageFileName(name, type)).toBe(stored);
  });

  it('tells pictures by media type or by extension', () => {
    expect(isImageFile({ name: 'blob', type: 'image/png' })).toBe(true);
    expect(isImageFile({ name: 'x.WEBP', type: '' })).toBe(true);
    expect(isImageFile({ name: 'report.pdf', type: 'application/pdf' })).toBe(false);
    expect([mediaTypeForPath('a/b.SVG'), mediaTypeForPath('a.ico'), mediaTypeForPath('a.jpeg'), mediaTypeForPath('a.bin')]).toEqual([
      'image/svg+xml',
      'image/x-icon',
      'image/jpeg',
      'application/octet-stream'
    ]);
  });

  it('encodes large pictures to the same Base64 as a one-shot encoder', () => {
    const bytes = new Uint8Array(100_003).map((_, index) => (index * 31 + 7) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    expect(bytesToBase64(new Uint8Array())).toBe('');
  });
});

describe('placing a stored picture', () => {
  const files = (assetsDir: string, assetsLocation: string) => ({ assetsDir, assetsLocation });
  // The native writer puts the file into the note's folder + assetsDir, or assetsDir at the root
  // when the note path it gets is empty; the href is then read from the note's folder.
  const written = (placement: { docRelativePath: string; assetsDir: string }, name: string) => {
    const folder = placement.docRelativePath.includes('/') ? placement.docRelativePath.slice(0, placement.docRelativePath.lastIndexOf('/')) : '';
    return folder === '' ? `${placement.assetsDir}/${name}` : `${folder}/${placement.assetsDir}/${name}`;
  };

  it.each([
    ['notes/idea.md', files('assets', 'sibling'), 'notes/idea.md', 'assets', 'assets/p.png'],
    ['notes/idea.md', files('assets', 'vaultRoot'), '', 'assets', '../assets/p.png'],
    ['notes/2026/idea.md', files('assets', 'vaultRoot'), '', 'assets', '../../assets/p.png'],
    ['notes/2026/idea.md', files('media', 'sibling'), 'notes/2026/idea.md', 'media', 'media/p.png'],
    ['idea.md', files('   ', 'sibling'), 'idea.md', 'assets', 'assets/p.png'],
    ['idea.md', files('', 'vaultRoot'), '', 'assets', 'assets/p.png'],
    ['notes/idea.md', files(' pics ', 'elsewhere'), 'notes/idea.md', 'pics', 'pics/p.png']
  ])('from %j with %j', (note, settings, docRelativePath, assetsDir, href) => {
    const placement = assetPlacement(settings, note);
    expect(placement).toEqual({ docRelativePath, assetsDir });
    expect(assetHref(note, written(placement, 'p.png'))).toBe(href);
  });
});

describe('which destinations are vault files', () => {
  it.each([
    ['', false],
    ['https://example.com/a.png', false],
    ['data:image/png;base64,AAAA', false],
    ['C:/pics/a.png', false],
    ['web+x:thing', false],
    ['//cdn.example.com/a.png', false],
    ['/abs/a.png', false],
    ['assets/a.png', true],
    ['../a.png', true],
    ['a%20b.png', true],
    ['./a:b.png', true]
  ])('%j → %s', (url, expected) => {
    expect(isVaultRelativeAsset(url)).toBe(expected);
  });

  it.each([
    ['notes/assets/a.png', 'notes/assets/a.png'],
    ['notes//./assets/../assets/a.png', 'notes/assets/a.png'],
    ['notes\\assets\\a.png', 'notes/assets/a.png'],
    ['notes/../../a.png', null],
    ['C:/a.png', null]
  ])('normal form of %j is %j', (path, normal) => {
    expect(normalizeVaultPath(path)).toBe(normal);
  });

  it('reads a destination from the note folder, cleaned like a link', () => {
    expect(assetVaultPath('notes/idea.md', '<assets/my%20pic.png?v=2#x>')).toBe('notes/assets/my pic.png');
    expect(assetVaultPath('idea.md', 'assets/a.png')).toBe('assets/a.png');
  });

  it('collects the urls of image blocks at any depth', () => {
    const blocks = [
      { type: 'image', props: { url: 'a.png' }, children: [{ type: 'image', props: { url: 'b.png' }, children: [] }] },
      { type: 'image', props: { url: '' }, children: [] },
      { type: 'paragraph', props: {}, children: [{ type: 'image', props: { url: 'c.png' } }] }
    ];
    expect([...collectImageHrefs(blocks)].sort()).toEqual(['a.png', 'b.png', 'c.png']);
  });
});

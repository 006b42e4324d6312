import { describe, expect, it } from 'vitest';
import { ossNotices } from './notices';

describe('open-source notices', () => {
  it('name each component once, with a licence, and link sources over https only', () => {
    const names = ossNotices.map((notice) => notice.name);
    expect(new Set(names).size).toBe(names.length);
    for (const notice of ossNotices) {
      expect(notice.name.trim()).not.toBe('');
      expect(notice.license).not.toBe('');
      if (notice.sourceUrl !== undefined) expect(notice.sourceUrl.startsWith('https://')).toBe(true);
    }
    expect(ossNotices[0]).toMatchObject({ name: 'BlockNote', license: 'MPL-2.0' });
  });
});

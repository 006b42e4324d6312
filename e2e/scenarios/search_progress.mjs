// The vault search with progress in the real program: the first files with hits reach the page
// as events before the answer, the answer is the whole result as before, and the page stays
// free to run while the walk goes on.
import fs from 'node:fs';
import path from 'node:path';
import { assert, test } from '../lib/harness.mjs';

test('a search asked with a progress id sends its first files before it answers', async (t) => {
  const folder = path.join(t.home, 'Big');
  for (let index = 0; index < 3000; index++) {
    const dir = path.join(folder, `d${index % 30}`);
    fs.mkdirSync(dir, { recursive: true });
    const body = index % 20 === 0 ? `line\nthe needle ${index}\n` : `nothing here ${index}\n`.repeat(20);
    fs.writeFileSync(path.join(dir, `n${index}.md`), body);
  }
  const vault = await t.resolves('vault_add', { name: 'Big', path: folder, mode: 'edit', color: '#A78BFA' });
  const options = { caseSensitive: false, wholeWord: false, regex: false };
  const outcome = await t.browser.executeAsync((vaultId, searchOptions, done) => {
    const seen = [];
    let ticks = 0;
    const timer = setInterval(() => ticks++, 1);
    window.__QUIVET__
      .listen('search-progress', (message) => {
        const payload = typeof message?.payload === 'string' ? JSON.parse(message.payload) : message?.payload;
        seen.push({ searchId: payload.searchId, files: payload.matches.map((match) => match.relativePath), ticks });
      })
      .then((unlisten) =>
        window.__QUIVET__
          .invoke('search_in_vault', { vaultId, query: 'needle', options: searchOptions, progressId: 'e2e-1' })
          .then((matches) => {
            clearInterval(timer);
            unlisten();
            done({ seen, files: matches.map((match) => match.relativePath), ticks });
          }),
      )
      .catch((error) => done({ failure: String(error) }));
  }, vault.id, options);
  assert.equal(outcome.failure, undefined, outcome.failure);
  assert.equal(outcome.files.length, 150);
  assert.ok(outcome.seen.length > 0, 'no progress event arrived before the answer');
  assert.ok(outcome.seen.every((batch) => batch.searchId === 'e2e-1'));
  assert.deepEqual(outcome.seen[0].files, outcome.files.slice(0, 1));
  const streamed = outcome.seen.flatMap((batch) => batch.files);
  assert.deepEqual(streamed, outcome.files.slice(0, streamed.length));

  // The same search without a progress id answers the same list and sends nothing.
  const quiet = await t.resolves('search_in_vault', { vaultId: vault.id, query: 'needle', options });
  assert.deepEqual(quiet.map((match) => match.relativePath), outcome.files);
});

// Small statistics and the shared steps of the editor and tree benchmarks.
import fs from 'node:fs';
import path from 'node:path';
import { installProbe } from './probe.mjs';

export const ROUNDS = Math.max(1, Number(process.env.BENCH_ROUNDS) || 5);

// The middle of a set of rounds is the true median (the mean of the two middle rounds for an even
// count), computed as every other benchmark computes it.
export { median, min, percentile } from '../lib/figures.mjs';

export const ms = (value) => (Number.isFinite(value) ? `${Math.round(value)} ms` : 'n/a');
export { ratio } from '../lib/figures.mjs';

/** Registers a vault folder holding `files`, shows the page in English, selects the vault. */
export async function openVault(t, files) {
  const folder = path.join(t.home, 'Vault');
  for (const [relative, text] of files) {
    fs.mkdirSync(path.dirname(path.join(folder, relative)), { recursive: true });
    fs.writeFileSync(path.join(folder, relative), text);
  }
  await t.resolves('vault_add', { name: 'Vault', path: folder, mode: 'edit', color: '#A78BFA' });
  await t.browser.execute(() => localStorage.setItem('quivet.ui.locale.v1', 'en'));
  await t.browser.refresh();
  const vaultRow = await t.browser.$('button.select*=Vault');
  await vaultRow.waitForDisplayed({ timeout: 20000 });
  await vaultRow.click();
  await (await t.browser.$('[role="tree"]')).waitForDisplayed({ timeout: 60000 });
  await t.browser.setTimeout({ script: 300000 });
  await t.browser.execute(installProbe);
  return folder;
}

/** The value the promise armed in the page resolves to. */
export function pending(t) {
  return t.browser.executeAsync((done) => window.__bench.pending.then(done));
}

/** Clicks through WebDriver (real pointer input) the first displayed element matching `selector`. */
export async function clickVisible(t, selector) {
  for (const element of await t.browser.$$(selector)) {
    if (await element.isDisplayed()) {
      await element.click();
      return;
    }
  }
  throw new Error(`nothing displayed matches ${selector}`);
}

/** Types `text` as real key input, one key at a time with a pause as a person types. */
export async function typeSlowly(t, text, pauseMs = 120) {
  const action = t.browser.action('key');
  for (const character of text) action.down(character).up(character).pause(pauseMs);
  await action.perform();
}

export const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

/**
 * The rounds of a benchmark as they end: a round that fails or times out is reported as failed
 * at once and left out of every figure, and the summary says how many rounds its figures hold.
 */
export class Rounds {
  constructor(total = ROUNDS) {
    this.total = total;
    this.completed = 0;
    this.failed = [];
  }

  /** Runs round `round`'s body, counting it as completed only when the body returns. */
  async run(round, body) {
    try {
      await body();
      this.completed += 1;
    } catch (failure) {
      const reason = String(failure?.message ?? failure).split('\n')[0].slice(0, 200);
      this.failed.push({ round, reason });
      console.log(`     round ${round} FAILED (left out of the figures): ${reason}`);
      throw failure;
    }
  }

  /** The summary's first words: how many rounds the figures hold, and which failed. */
  describe() {
    const failed = this.failed.map((each) => `round ${each.round} (${each.reason})`).join('; ');
    return (
      `rounds: ${this.completed} completed of ${this.total}` +
      (this.failed.length > 0 ? `, ${this.failed.length} failed and left out of every figure: ${failed}` : '')
    );
  }
}

import adapter from '@sveltejs/adapter-static';
import { sveltekit } from '@sveltejs/kit/vite';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';
import { lucideIcons } from './src/lib/components/lucideIcons.ts';
import { editorFiles } from './src/lib/editor/editorFiles.ts';
import { libraryStyles } from './src/lib/editor/libraryStyles.ts';
import { bundledNotices } from './src/lib/legal/bundledNotices.ts';
import { testSlowdown } from './src/lib/testing/slowdown.ts';

export default defineConfig({
  // The CMake build runs this in a copy of web/ inside its build folder and keeps Vite's cache
  // there too, even when node_modules is linked from elsewhere (tools/embed/build_web.cmake).
  cacheDir: process.env.QUIVET_WEB_CACHE_DIR || undefined,
  plugins: [
    lucideIcons(),
    libraryStyles(),
    editorFiles(),
    bundledNotices(),
    // Kit is configured here rather than in svelte.config.js so that moving to the next major
    // version of Kit stays a small change.
    sveltekit({
      preprocess: vitePreprocess(),
      // Static output in build/, every route prerendered. The native side serves these files and
      // sends the content security policy itself, hashing the inline scripts of each page, so Kit
      // writes no policy of its own.
      adapter: adapter({ pages: 'build', assets: 'build', fallback: undefined, strict: true })
    }),
    svelteTesting()
  ],
  build: {
    rolldownOptions: {
      // Escaped to ASCII, every script is held by the web view as one byte per character: a
      // single character beyond Latin-1 (an ellipsis, an arrow) makes it keep the whole file in
      // two bytes per character for as long as the page lives.
      output: { charset: 'ascii' }
    },
    // Source maps only where the web view's developer tools can read them (debug builds).
    sourcemap: process.env.QUIVET_WEB_SOURCEMAPS === '1'
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/lib/testing/setup.ts'],
    restoreMocks: true,
    // The suite runs beside the native one; a test that waits on a loaded machine is slow, not failed.
    // The load is read as the suite starts, before the native suite beside it has begun to count,
    // so the quiet figure is already twice what a test takes alone; a passing test never waits it out.
    testTimeout: Math.round(60000 * testSlowdown()),
    hookTimeout: Math.round(60000 * testSlowdown())
  }
});

// The interface draws every Lucide icon with its own component (LucideIcon.svelte) rather than the
// package's. Each icon module of the package draws itself through `../Icon.svelte`; that import is
// sent to ours, so the icons are still imported one by one from the package, as before.
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

const ICON_MODULE = /[\\/]@lucide[\\/]svelte[\\/]dist[\\/]icons[\\/]/;
const PACKAGE_ICON = /[\\/]@lucide[\\/]svelte[\\/]dist[\\/]Icon\.svelte$/;

export function lucideIcons(): Plugin {
  const ours = fileURLToPath(new URL('./LucideIcon.svelte', import.meta.url));
  return {
    name: 'quivet-lucide-icons',
    enforce: 'pre',
    resolveId(source, importer) {
      if (source === '../Icon.svelte' && importer && ICON_MODULE.test(importer)) return ours;
      return null;
    },
    generateBundle() {
      // A version of the package whose icons reach its component another way would ship that
      // component unnoticed: the build stops instead.
      for (const id of this.getModuleIds()) {
        if (PACKAGE_ICON.test(id)) this.error(`lucideIcons: the package's own icon component (${id}) is in the build; its icons no longer import it as ../Icon.svelte`);
      }
    }
  };
}

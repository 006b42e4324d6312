// Which host system the native side runs on, and the per-system wording of "show in the file
// manager". Unknown until `init` lands; a failed question leaves the empty text.
import { platformOs } from '$lib/bridge/api';
import type { MessageKey } from '$lib/i18n';

class PlatformStore {
  os = $state<string | undefined>(undefined);

  init = async (): Promise<void> => {
    if (this.os !== undefined) return;
    try {
      this.os = String(await platformOs());
    } catch {
      this.os = '';
    }
  };

  isWindows = (): boolean => this.os === 'windows';
  isMacos = (): boolean => this.os === 'macos';
  isLinux = (): boolean => this.os === 'linux';

  /** The interface draws its own window controls wherever the native decorations are removed. */
  showsWindowControls = (): boolean => this.isWindows() || this.isLinux();

  revealLabelKey = (): MessageKey =>
    this.isMacos() ? 'common.revealIn.macos' : this.isWindows() ? 'common.revealIn.windows' : 'common.revealIn.linux';

  revealErrorKey = (): MessageKey =>
    this.isMacos()
      ? 'common.revealError.macos'
      : this.isWindows()
        ? 'common.revealError.windows'
        : 'common.revealError.linux';
}

export const platform = new PlatformStore();

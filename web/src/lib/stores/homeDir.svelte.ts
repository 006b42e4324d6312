// The user's home folder, used to shorten displayed paths with "~".
import { shellPath } from '$lib/bridge/shell';

class HomeDirStore {
  path = $state<string | undefined>(undefined);

  init = async (): Promise<void> => {
    if (this.path !== undefined) return;
    try {
      this.path = String(await shellPath.homeDir()).replace(/\/+$/, '');
    } catch {
      this.path = '';
    }
  };

  tildify = (path: string): string => {
    const home = this.path;
    if (!home) return path;
    if (path === home) return '~';
    if (path.startsWith(home + '/')) return '~' + path.slice(home.length);
    return path;
  };
}

export const homeDir = new HomeDirStore();

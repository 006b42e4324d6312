// The start-up state the native side writes into the entry page (a non-executing JSON script
// element): the vault registry, the settings, the user theme files of the light and dark slots
// and the host system, as config_load, settings_read, list_user_themes and platform_os answer them. Read synchronously,
// it lets the first screen be drawn in the page's first frame; the bridge calls that follow stay
// the reference.
import type { UserThemeFile } from '$lib/bridge/api';
import type { Config } from '$lib/bridge/types';

export const BOOT_STATE_ID = 'quivet-boot';

export interface BootState {
  config: Config;
  settings: Record<string, unknown>;
  userThemes: UserThemeFile[];
  /** The host system, as platform_os answers it; null when the page was not told. */
  platform: string | null;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

const isVault = (value: unknown): boolean =>
  isObject(value) && ['id', 'name', 'path', 'mode', 'color'].every((key) => typeof value[key] === 'string');

const isThemeFile = (value: unknown): value is UserThemeFile =>
  isObject(value) && typeof value.id === 'string' && typeof value.json === 'string';

function asConfig(value: unknown): Config | null {
  if (!isObject(value) || !Array.isArray(value.vaults) || !value.vaults.every(isVault)) return null;
  const last = value.lastOpenedFile;
  const lastOpenedFile =
    isObject(last) && typeof last.vaultId === 'string' && typeof last.relativePath === 'string'
      ? { vaultId: last.vaultId, relativePath: last.relativePath }
      : null;
  if (last !== null && last !== undefined && lastOpenedFile === null) return null;
  return {
    ...(value as unknown as Config),
    lastOpenedFile,
    vaultStates: isObject(value.vaultStates) ? (value.vaultStates as Config['vaultStates']) : {}
  };
}

/**
 * The state of the page's boot element, or null when there is none or it is not what the native
 * side writes (the page then boots through the bridge alone). A missing theme listing counts as
 * no user themes, as a failed listing does.
 */
export function readBootState(doc: Document | undefined = typeof document === 'undefined' ? undefined : document): BootState | null {
  const element = doc?.getElementById(BOOT_STATE_ID);
  if (!element || element.getAttribute('type') !== 'application/json') return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(element.textContent ?? '');
  } catch (failure) {
    console.warn('[boot] the start-up state is not JSON; booting through the bridge', failure);
    return null;
  }
  if (!isObject(parsed)) return null;
  const config = asConfig(parsed.config);
  if (!config || !isObject(parsed.settings)) return null;
  const themes = Array.isArray(parsed.userThemes) ? parsed.userThemes.filter(isThemeFile) : [];
  const platform = typeof parsed.platform === 'string' ? parsed.platform : null;
  return { config, settings: parsed.settings, userThemes: themes, platform };
}

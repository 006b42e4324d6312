// Small guarded access to the web view's local storage: it may be missing or refuse reads and
// writes (quota, privacy settings); callers then fall back to their defaults.

export function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Full or unavailable storage: the value still applies for this run.
  }
}

/** Moves a value from a key of the earlier product word to its new key, once. */
export function migrateLsKey(oldKey: string, newKey: string): void {
  try {
    const store = storage();
    if (!store) return;
    if (store.getItem(newKey) !== null) return;
    const value = store.getItem(oldKey);
    if (value === null) return;
    store.setItem(newKey, value);
    store.removeItem(oldKey);
  } catch {
    // Whatever was moved stays; readers fall back to their defaults.
  }
}

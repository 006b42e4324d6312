// Tree entries for tests, named by their vault-relative path.
import type { FileEntry } from '$lib/bridge/types';
import { getFileName } from '$lib/utils/path';

export const file = (relativePath: string): FileEntry => ({ name: getFileName(relativePath), relativePath, isDirectory: false });

export const folder = (relativePath: string, children: FileEntry[] = []): FileEntry => ({
  name: getFileName(relativePath),
  relativePath,
  isDirectory: true,
  children
});

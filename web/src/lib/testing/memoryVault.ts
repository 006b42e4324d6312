// An in-memory vault folder behind the file commands, for tests of the sidebar and link tools.
// It fails as the native side does: with the text and the kind the bridge delivers together.
import { nativeFailure } from '$lib/bridge/nativeErrors';
import type { FileEntry } from '$lib/bridge/types';
import type { FakeBridge } from '$lib/testing/fakeBridge';

const missing = () => nativeFailure('No such file or directory (os error 2)', 'notFound');
const exists = () => nativeFailure('File exists (os error 17)', 'alreadyExists');
const denied = () => nativeFailure('Permission denied (os error 13)', 'io');

export class MemoryVault {
  files = new Map<string, { text: string; mtime: number }>();
  folders = new Set<string>();
  failing = new Set<string>();
  private clock = 1000;

  constructor(entries: Record<string, string> = {}) {
    for (const [path, text] of Object.entries(entries)) this.put(path, text);
  }

  put(path: string, text: string): void {
    this.files.set(path, { text, mtime: ++this.clock });
    const parts = path.split('/');
    for (let n = 1; n < parts.length; n++) this.folders.add(parts.slice(0, n).join('/'));
  }

  text(path: string): string | undefined {
    return this.files.get(path)?.text;
  }

  private exists(path: string): boolean {
    return this.files.has(path) || this.folders.has(path);
  }

  scan(markdownOnly = false): FileEntry {
    const root: FileEntry = { name: '', relativePath: '', isDirectory: true, children: [] };
    const nodes = new Map<string, FileEntry>([['', root]]);
    const parentOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
    for (const folder of [...this.folders].sort()) {
      const node: FileEntry = { name: folder.split('/').pop()!, relativePath: folder, isDirectory: true, children: [] };
      nodes.set(folder, node);
    }
    for (const folder of [...this.folders].sort()) nodes.get(parentOf(folder))!.children!.push(nodes.get(folder)!);
    for (const path of [...this.files.keys()].sort()) {
      if (markdownOnly && !/\.(md|markdown)$/i.test(path)) continue;
      nodes.get(parentOf(path))!.children!.push({ name: path.split('/').pop()!, relativePath: path, isDirectory: false });
    }
    const order = (node: FileEntry) => {
      node.children?.sort((a, b) => Number(b.isDirectory) - Number(a.isDirectory) || a.name.localeCompare(b.name));
      node.children?.forEach(order);
    };
    order(root);
    return root;
  }

  install(fake: FakeBridge): this {
    const path = (args: Record<string, unknown>) => args.relativePath as string;
    fake.on('file_read', (args) => {
      const file = this.files.get(path(args));
      if (!file || this.failing.has(path(args))) throw missing();
      return file.text;
    });
    fake.on('file_stat', (args) => {
      const file = this.files.get(path(args));
      if (!file) throw missing();
      return { sizeBytes: file.text.length, modifiedMs: file.mtime };
    });
    fake.on('file_write', (args) => {
      if (this.failing.has(path(args))) throw denied();
      this.put(path(args), args.content as string);
      return null;
    });
    fake.on('file_create', (args) => {
      if (this.exists(path(args))) throw exists();
      this.put(path(args), '');
      return null;
    });
    fake.on('folder_create', (args) => {
      this.folders.add(path(args));
      return null;
    });
    fake.on('file_rename', ({ oldPath, newPath }) => {
      const from = oldPath as string;
      const to = newPath as string;
      if (!this.exists(from)) throw missing();
      if (this.exists(to)) throw exists();
      const moved = (p: string) => (p === from ? to : p.startsWith(from + '/') ? to + p.slice(from.length) : p);
      this.files = new Map([...this.files].map(([p, file]) => [moved(p), file]));
      this.folders = new Set([...this.folders].map(moved));
      return null;
    });
    fake.on('file_delete', (args) => {
      if (!this.files.delete(path(args))) throw missing();
      return null;
    });
    fake.on('folder_delete', (args) => {
      const folder = path(args);
      for (const p of [...this.files.keys()]) if (p.startsWith(folder + '/')) this.files.delete(p);
      for (const p of [...this.folders]) if (p === folder || p.startsWith(folder + '/')) this.folders.delete(p);
      return null;
    });
    fake.on('file_duplicate', (args) => {
      const source = path(args);
      const file = this.files.get(source);
      if (!file) throw missing();
      const copy = source.replace(/(\.[^./]*)?$/, ' copy$1');
      this.put(copy, file.text);
      return copy;
    });
    fake.on('vault_scan', ({ markdownOnly }) => this.scan(markdownOnly === true));
    fake.on('search_in_vault', ({ query }) => {
      const word = (query as string).toLowerCase();
      return [...this.files]
        .filter(([p, file]) => /\.(md|markdown)$/i.test(p) && file.text.toLowerCase().includes(word))
        .map(([p]) => ({ relativePath: p, hits: [] }));
    });
    return this;
  }
}

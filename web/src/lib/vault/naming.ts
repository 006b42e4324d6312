// The names and paths that the sidebar's create, rename and move actions give to entries.
//
// Rules:
// 1. A new file keeps a Markdown name as typed; any other text gets ".md" appended.
// 2. A folder, created or renamed, is named as typed.
// 3. A renamed file keeps the typed text when it is a Markdown name or starts with "."; else
//    ".md" is appended only when the file was a note or had no extension, so that an image or a
//    code file renamed never turns into a note.
// 4. A moved entry keeps its name in the target folder ("" = vault root).
import { getExtension, isMarkdownFile } from '$lib/utils/fileType';
import { getFileName, getParentPath, joinPath } from '$lib/utils/path';

export function newFileName(text: string): string {
  return isMarkdownFile(text) ? text : `${text}.md`;
}

export function createPath(parent: string, text: string, mode: 'file' | 'folder'): string {
  return joinPath(parent, mode === 'file' ? newFileName(text) : text);
}

export function renamedName(oldName: string, isDirectory: boolean, text: string): string {
  if (isDirectory) return text;
  if (isMarkdownFile(text) || text.startsWith('.')) return text;
  const appends = isMarkdownFile(oldName) || getExtension(oldName) === '';
  return appends ? `${text}.md` : text;
}

export function renamedPath(oldPath: string, isDirectory: boolean, text: string): string {
  return joinPath(getParentPath(oldPath), renamedName(getFileName(oldPath), isDirectory, text));
}

export function movedPath(path: string, targetFolder: string): string {
  return joinPath(targetFolder, getFileName(path));
}

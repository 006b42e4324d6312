// A file dragged in from the file manager must never replace the page; drags inside the page
// are left alone.
export function installDropGuard(target: Window = window): () => void {
  const guard = (event: DragEvent) => {
    const types = event.dataTransfer?.types;
    if (types && Array.from(types).includes('Files')) event.preventDefault();
  };
  target.addEventListener('dragover', guard);
  target.addEventListener('drop', guard);
  return () => {
    target.removeEventListener('dragover', guard);
    target.removeEventListener('drop', guard);
  };
}

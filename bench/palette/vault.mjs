// The palette benchmarks' vault: `count` notes in nested folders, names drawn from a fixed list of
// words with a fixed seed, so that every run ranks the same paths.
export function notePaths(count) {
  const words = ['idea', 'plan', 'meeting', 'notes', 'journal', 'project', 'draft', 'review', 'budget', 'design',
    'research', 'summary', 'todo', 'archive', 'reading', 'travel', 'recipe', 'health', 'client', 'roadmap'];
  let seed = 42;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = () => words[Math.floor(random() * words.length)];
  const paths = [];
  for (let index = 0; index < count; index++) {
    const depth = Math.floor(random() * 4);
    const folders = Array.from({ length: depth }, pick);
    paths.push([...folders, `${pick()}-${pick()}-${index}.md`].join('/'));
  }
  return paths;
}

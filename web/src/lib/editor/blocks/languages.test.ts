import { describe, expect, it } from 'vitest';
import { highlightLanguage, languageKey, SUPPORTED_LANGUAGES } from './languages';
import { BUNDLED_GRAMMARS } from './shikiBundle';

describe('code-block languages', () => {
  it('offers the 25 languages in picker order', () => {
    expect(Object.keys(SUPPORTED_LANGUAGES)).toEqual([
      'text', 'typescript', 'tsx', 'javascript', 'jsx', 'json', 'html', 'css', 'scss', 'bash', 'python', 'rust', 'go',
      'java', 'c', 'cpp', 'csharp', 'ruby', 'php', 'sql', 'yaml', 'toml', 'markdown', 'diff', 'dockerfile'
    ]);
    expect(SUPPORTED_LANGUAGES.csharp.name).toBe('C#');
  });

  it.each([
    ['ts', 'typescript'],
    ['TypeScript', 'typescript'],
    ['golang', 'go'],
    ['sh', 'bash'],
    ['zsh', 'bash'],
    ['c++', 'cpp'],
    ['c#', 'csharp'],
    ['cs', 'csharp'],
    ['yml', 'yaml'],
    ['md', 'markdown'],
    ['docker', 'dockerfile'],
    ['txt', 'text'],
    ['plain', 'text'],
    [' py ', 'python'],
    ['mermaid', null],
    ['kotlin', null],
    ['', null]
  ])('%j is %j', (written, key) => {
    expect(languageKey(written)).toBe(key);
  });

  it('highlights every language but plain text, and nothing outside the table', () => {
    expect(highlightLanguage('ts')).toBe('typescript');
    expect(highlightLanguage('txt')).toBeNull();
    expect(highlightLanguage('text')).toBeNull();
    expect(highlightLanguage('kotlin')).toBeNull();
    // The highlighter's bundle holds a grammar for every key it can be asked for.
    expect(BUNDLED_GRAMMARS.sort()).toEqual(Object.keys(SUPPORTED_LANGUAGES).filter((key) => key !== 'text').sort());
  });
});

// The validator's problems in the user's language. The validator speaks in fixed English texts
// (the console's warning keeps them as they are); what the user reads comes from the catalogue.
import { t } from '$lib/i18n';
import { INVALID_JSON_PROBLEM, MAX_THEME_FILE_BYTES, MAX_THEME_NAME_LENGTH, TOO_LARGE_PROBLEM } from './format';

const FIXED: Record<string, () => string> = {
  'not an object': () => t('themes.problem.notObject'),
  'id: missing or invalid (kebab-case)': () => t('themes.problem.id'),
  'name: missing or invalid': () => t('themes.problem.name', { max: MAX_THEME_NAME_LENGTH }),
  'format: must be a number': () => t('themes.problem.format'),
  'appearance: must be "light" or "dark"': () => t('themes.problem.appearance'),
  'colors: missing': () => t('themes.problem.colorsMissing'),
  'gradient: unsafe or invalid': () => t('themes.problem.gradient'),
  'fonts.editor: invalid family name': () => t('themes.problem.fontEditor'),
  'fonts.mono: must be a known mono id': () => t('themes.problem.fontMono'),
  [TOO_LARGE_PROBLEM]: () => t('themes.problem.tooLarge', { size: `${MAX_THEME_FILE_BYTES / 1024} KiB` }),
  [INVALID_JSON_PROBLEM]: () => t('themes.problem.invalidJson')
};

/** One problem of a theme file as the user reads it; a text this module does not know stays as it is. */
export function describeThemeProblem(problem: string): string {
  const fixed = FIXED[problem];
  if (fixed) return fixed();
  const color = /^colors\.([a-z-]+): unsafe or invalid value$/.exec(problem);
  if (color) return t('themes.problem.color', { token: color[1] });
  const shadow = /^shadows\.([a-z]+): unsafe or invalid$/.exec(problem);
  if (shadow) return t('themes.problem.shadow', { token: shadow[1] });
  return problem;
}

/** Every problem, one sentence each. */
export const describeThemeProblems = (problems: readonly string[]): string => problems.map(describeThemeProblem).join(' ');

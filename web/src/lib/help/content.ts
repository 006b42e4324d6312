// The help text of the interface language: English for "en", French otherwise.
import { helpEn } from './content.en';
import { helpFr } from './content.fr';
import type { HelpDoc } from './types';

export { helpEn, helpFr };

export function getHelpDoc(locale: string): HelpDoc {
  return locale === 'en' ? helpEn : helpFr;
}

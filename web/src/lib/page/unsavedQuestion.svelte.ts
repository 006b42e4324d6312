// The question put before a tab or the window closes over text that cannot simply be saved (a
// disk conflict, a note deleted on disk, a save that keeps failing): keep my version, discard it,
// or stay. The documents store asks; the page shows the shared confirmation dialog.
import { t } from '$lib/i18n';
import type { UnsavedAnswer, UnsavedCase } from '$lib/stores/activeFile.svelte';
import { getFileName } from '$lib/utils/path';

export interface UnsavedPrompt {
  title: string;
  message: string;
  keepLabel: string;
  discardLabel: string;
  answer(choice: UnsavedAnswer): void;
}

/** The dialog's texts for one question. */
export function unsavedTexts(question: UnsavedCase): Omit<UnsavedPrompt, 'answer'> {
  const name = getFileName(question.tab.relativePath);
  const title = t('closeQuestion.title', { name });
  const discardLabel = t('closeQuestion.discard');
  if (question.reason === 'conflict') {
    return { title, message: t('fileSync.conflictTitle'), keepLabel: t('fileSync.conflictKeep'), discardLabel };
  }
  if (question.reason === 'deleted') {
    // A note deleted on disk is asked about even without edits (closing drops its last text),
    // but then there are no changes to discard.
    const edited = question.tab.content !== question.tab.baselineContent;
    return {
      title,
      message: t('fileSync.deletedTitle'),
      keepLabel: t('fileSync.deletedKeep'),
      discardLabel: edited ? discardLabel : t('fileSync.deletedClose')
    };
  }
  return {
    title,
    message: t('closeQuestion.saveFailed', { error: question.error ?? '' }),
    keepLabel: t('common.retry'),
    discardLabel
  };
}

export class UnsavedQuestion {
  prompt = $state.raw<UnsavedPrompt | null>(null);

  /** One question at a time: a second close that asks meanwhile is answered "cancel". */
  ask = (question: UnsavedCase): Promise<UnsavedAnswer> => {
    if (this.prompt) return Promise.resolve('cancel');
    return new Promise((resolve) => {
      let settled = false;
      this.prompt = {
        ...unsavedTexts(question),
        answer: (choice) => {
          if (settled) return;
          settled = true;
          this.prompt = null;
          resolve(choice);
        }
      };
    });
  };
}

// The sidebar's side of link refactoring around a move or rename: the question put to the user
// about the notes that link to a moving note, and the rewrites that follow the move.
import {
  applyReferenceUpdates,
  collectFolderReferrers,
  collectReferrers,
  rewriteMovedFileOutgoing,
  type Referrer
} from '$lib/links/linkRefactor';
import { isMarkdownFile } from '$lib/utils/fileType';

export type LinkAnswer = 'update' | 'without' | 'cancel';

export interface LinkQuestion {
  oldPath: string;
  newPath: string;
  referrers: Referrer[];
  answer: (choice: LinkAnswer) => void;
}

/** What a move or rename of a file does about the notes that link to it. */
export type LinkDecision = 'cancel' | { updateRefs: boolean; referrers: Referrer[] };

export class LinkRefactoring {
  /** The question on screen, or null; answering it clears it. */
  question = $state.raw<LinkQuestion | null>(null);

  /** Asks about the notes linking to a Markdown file before it moves; nothing changes before. */
  async gate(vaultId: string, oldPath: string, newPath: string, isNote: boolean): Promise<LinkDecision> {
    if (!isNote) return { updateRefs: false, referrers: [] };
    const referrers = await collectReferrers(vaultId, oldPath);
    if (referrers.length === 0) return { updateRefs: false, referrers };
    const choice = await new Promise<LinkAnswer>((resolve) => {
      let settled = false;
      this.question = {
        oldPath,
        newPath,
        referrers,
        answer: (answer) => {
          if (settled) return;
          settled = true;
          this.question = null;
          resolve(answer);
        }
      };
    });
    if (choice === 'cancel') return 'cancel';
    return { updateRefs: choice === 'update', referrers };
  }

  /** After a note moved: its own links from the new folder, then the referrers when asked. */
  async followUp(vaultId: string, oldPath: string, newPath: string, decision: LinkDecision): Promise<void> {
    if (decision === 'cancel') return;
    if (isMarkdownFile(oldPath)) await rewriteMovedFileOutgoing(vaultId, oldPath, newPath);
    if (decision.updateRefs) await applyReferenceUpdates(vaultId, decision.referrers, oldPath, newPath);
  }

  /** How many notes link into a folder; folder links are never rewritten, only warned about. */
  async folderReferrerCount(vaultId: string, folderPath: string): Promise<number> {
    return (await collectFolderReferrers(vaultId, folderPath)).length;
  }
}

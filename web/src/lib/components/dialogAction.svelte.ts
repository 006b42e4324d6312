// What the dialogs that wait for an answer do alike: their answer runs once at a time, a failure
// is shown in the dialog (which stays open for another try or a cancel), and Escape cancels unless
// the answer is running (for the dialogs that bind it).
import { tick } from 'svelte';
import { failureDetail } from '$lib/i18n/failures';

export interface DialogWiring {
  isOpen: () => boolean;
  cancel: () => void;
  /** The element that takes the focus each time the dialog opens. */
  focus: () => HTMLElement | null;
  /** What else is set afresh each time the dialog opens. */
  onOpen?: () => void;
  /** An answer that succeeds leaves the dialog idle rather than waiting for its caller to close it. */
  idleAfterAnswer?: boolean;
}

export class DialogAction {
  busy = $state(false);
  error = $state<string | null>(null);

  /** Made in a dialog's script: each time it opens it starts idle and focuses its element. */
  constructor(private readonly wiring: DialogWiring) {
    $effect(() => {
      if (!wiring.isOpen()) return;
      wiring.onOpen?.();
      this.reset();
      tick().then(() => wiring.focus()?.focus());
    });
  }

  /** A dialog that opens again starts idle, without the last failure. */
  reset(): void {
    this.busy = false;
    this.error = null;
  }

  /** Runs the answer; while it runs, the buttons are off and a second answer is ignored. */
  async run(answer: () => unknown): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.error = null;
    try {
      await answer();
      if (this.wiring.idleAfterAnswer) this.busy = false;
    } catch (failure) {
      this.error = failureDetail(failure);
      this.busy = false;
    }
  }

  /** The window's key handler of a dialog: Escape cancels it while it is open and idle. */
  onKeydown = (event: KeyboardEvent): void => {
    if (!this.wiring.isOpen() || this.busy || event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    this.wiring.cancel();
  };
}

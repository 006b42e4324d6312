// What the confirm and input dialogs do alike: their answer runs once at a time, a failure is
// shown in the dialog (which stays open for another try or a cancel), and Escape cancels unless
// the answer is running.
import { errorText } from '$lib/utils/errorText';

export class DialogAction {
  busy = $state(false);
  error = $state<string | null>(null);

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
    } catch (failure) {
      this.error = errorText(failure);
      this.busy = false;
    }
  }

  /** The window's key handler of a dialog: Escape cancels it while it is open and idle. */
  escapeCancels(isOpen: () => boolean, cancel: () => void): (event: KeyboardEvent) => void {
    return (event) => {
      if (!isOpen() || this.busy || event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      cancel();
    };
  }
}

// Whether the help page is shown and which section it marks; nothing of it is kept on disk.
export class HelpStore {
  isOpen = $state(false);
  /** None means the first section. */
  activeSectionId = $state<string | null>(null);
  /** Raised on every open, so the page scrolls even when the same section is asked again. */
  openCount = $state(0);

  open = (sectionId: string | null = null): void => {
    this.activeSectionId = sectionId;
    this.openCount += 1;
    this.isOpen = true;
  };

  close = (): void => {
    this.isOpen = false;
  };

  setActiveSection = (id: string | null): void => {
    this.activeSectionId = id;
  };
}

export const helpStore = new HelpStore();

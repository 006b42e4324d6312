// Whether the command palette is shown, in which mode, with which text. Commands open it from
// anywhere through this one instance.
export type PaletteMode = 'command' | 'file' | 'search' | 'linkFile';

export class PaletteStore {
  isOpen = $state(false);
  mode = $state<PaletteMode>('command');
  query = $state('');
  selectedIndex = $state(0);
  itemCount = $state(0);

  open = (mode: PaletteMode): void => {
    this.mode = mode;
    this.query = '';
    this.selectedIndex = 0;
    this.itemCount = 0;
    this.isOpen = true;
  };

  close = (): void => {
    this.isOpen = false;
  };
}

export const paletteStore = new PaletteStore();

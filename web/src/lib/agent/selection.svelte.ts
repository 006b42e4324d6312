// The text selected in the editor's rich view, for agents that ask what the user is looking at.
// The rich view reports every selection change and empties it when it goes away.

export class EditorSelectionStore {
  text = $state('');

  set = (text: string): void => {
    this.text = text;
  };

  clear = (): void => {
    this.text = '';
  };
}

export const editorSelectionStore = new EditorSelectionStore();

// The English help text. Imports nothing of the application, so the tree can be used anywhere.
import type { HelpDoc } from './types';

export const helpEn: HelpDoc = {
  sections: [
    {
      id: 'principe',
      icon: 'lightbulb',
      title: 'The idea',
      blocks: [
        { kind: 'paragraph', text: 'Quivet does not ask you to move your notes into one notes folder. It **federates the folders you already have**: a project folder, a documentation folder, a journal.' },
        { kind: 'paragraph', text: 'Each folder stays where it is and keeps its own files. When you edit a note, the change goes straight to that note’s own Markdown file.' },
        {
          kind: 'list',
          items: ['Nothing is moved or copied: Quivet opens your files in place.', 'Edits are written to the original files, readable by any other tool.', 'Everything stays local: no account, no cloud, no synchronisation.']
        }
      ]
    },
    {
      id: 'vaults',
      icon: 'vault',
      title: 'Vaults',
      blocks: [
        { kind: 'paragraph', text: 'A **vault** is a shortcut to a real folder on your disk. Removing a vault removes the shortcut only.' },
        { kind: 'heading', text: 'Adding a vault' },
        { kind: 'paragraph', text: 'Open the vault menu at the top of the sidebar and choose **Add Vault…**, or create a new folder from the launch screen.' },
        { kind: 'callout', tone: 'note', text: 'Quivet recognises the Markdown files `.md` and `.markdown`; other files are shown and can be previewed.' },
        { kind: 'heading', text: 'Edit and read-only' },
        { kind: 'paragraph', text: 'Each vault opens in one of two modes:' },
        { kind: 'list', items: ['**Edit**: notes can be changed, created, renamed and moved.', '**Read-only**: notes are shown but never written.'] },
        { kind: 'heading', text: 'Managing vaults' },
        { kind: 'paragraph', text: 'From a vault’s menu you can rename it, switch its mode or remove it. Removing a vault never touches its files.' }
      ]
    },
    {
      id: 'bibliotheque',
      icon: 'folder-tree',
      title: 'The library',
      blocks: [
        { kind: 'paragraph', text: 'The sidebar shows the list of vaults and, below it, the tree of the active vault.' },
        { kind: 'heading', text: 'Folders' },
        { kind: 'paragraph', text: 'Folders remember whether they are open or closed, separately for each vault.' },
        { kind: 'heading', text: 'Filter' },
        { kind: 'paragraph', text: 'Type in the filter above the tree to show only the files whose name matches.' },
        { kind: 'heading', text: 'Creating, renaming, moving' },
        { kind: 'list', items: ['Create notes and folders from the tree’s menu.', 'Rename an item with **Enter**, a double-click or **F2**.', 'Move items by dragging them onto a folder.'] },
        { kind: 'callout', tone: 'note', text: 'In a read-only vault all of these actions are disabled.' }
      ]
    },
    {
      id: 'ouvrir',
      icon: 'file-text',
      title: 'Opening a file',
      blocks: [
        { kind: 'paragraph', text: 'Click a file in the tree to open it. Each kind of file opens in its own view:' },
        {
          kind: 'table',
          columns: ['File', 'Opens in'],
          rows: [
            ['Markdown (`.md`, `.markdown`)', 'The Markdown editor'],
            ['Code and text', 'A read-only viewer with syntax highlighting'],
            ['Images', 'An image preview'],
            ['Other or very large files', 'A card with actions (open with another app, show in the file manager)']
          ]
        },
        { kind: 'paragraph', text: 'Only Markdown files can be edited in Quivet.' }
      ]
    },
    {
      id: 'editer',
      icon: 'pen-line',
      title: 'Editing Markdown',
      blocks: [
        { kind: 'paragraph', text: 'The editor has two modes, switched from the document bar:' },
        { kind: 'list', items: ['**Preview**: the note is shown formatted and edited as you read it.', '**Source**: the raw Markdown text, edited as plain text.'] },
        { kind: 'heading', text: 'Tools of the preview' },
        {
          kind: 'list',
          items: [
            'The floating format bar appears when you select text.',
            'Type `/` at the start of a line for the slash menu of blocks.',
            'Tables have handles to add, move and remove rows and columns.',
            'The front matter (the `---` block at the top) is shown as a collapsed block.'
          ]
        }
      ]
    },
    {
      id: 'sauvegarde',
      icon: 'save',
      title: 'Saving',
      blocks: [
        { kind: 'paragraph', text: 'There is no save button. Quivet saves for you:' },
        { kind: 'list', items: ['shortly after you stop typing;', 'whenever you switch files, leave the window or quit.'] },
        { kind: 'paragraph', text: 'The indicator in the status bar shows whether the note is saved, being saved or has unsaved changes.' },
        { kind: 'paragraph', text: 'Notes of a read-only vault are never written.' }
      ]
    },
    {
      id: 'onglets',
      icon: 'files',
      title: 'Tabs',
      blocks: [
        { kind: 'paragraph', text: 'Files open in tabs, and each tab keeps its own state.' },
        {
          kind: 'shortcuts',
          rows: [
            { keys: '⌘1–⌘9', label: 'Go to a tab by its position' },
            { keys: '⌘W', label: 'Close the current tab' }
          ]
        },
        { kind: 'paragraph', text: 'Opening a file that is already open brings its tab back to the front.' }
      ]
    },
    {
      id: 'palette',
      icon: 'command',
      title: 'The command palette',
      blocks: [
        { kind: 'paragraph', text: 'Press **⌘K** to open the command palette: every action of Quivet is one search away.' },
        { kind: 'paragraph', text: 'The palette has three modes. Type `>`, `@` or `#` at the start, or press Tab, to switch between them:' },
        {
          kind: 'table',
          columns: ['Mode', 'Shortcut', 'What it does'],
          rows: [
            ['Commands', '⌘K', 'Runs a command'],
            ['Files', '⌘P', 'Opens a note of the vault by name'],
            ['Search', '⌘⇧F', 'Searches the whole vault and jumps to the line']
          ]
        },
        { kind: 'paragraph', text: 'Use the arrows to move, **Enter** to choose and **Esc** to close. Matching is fuzzy: type a few letters of the name in order.' }
      ]
    },
    {
      id: 'recherche',
      icon: 'search',
      title: 'Searching',
      blocks: [
        {
          kind: 'list',
          items: ['**Find in the document** with ⌘F; go to the next match with ⌘G and the previous one with ⇧⌘G.', '**Search across the vault** with ⌘⇧F: every line that matches, grouped by note.']
        }
      ]
    },
    {
      id: 'themes',
      icon: 'palette',
      title: 'Themes & appearance',
      blocks: [
        { kind: 'paragraph', text: 'Quivet comes with twelve built-in themes.' },
        { kind: 'paragraph', text: 'You choose one theme for the light slot and one for the dark slot, and a mode:' },
        { kind: 'list', items: ['follow the system’s light or dark appearance;', 'or always use the light theme, or always the dark one.'] },
        { kind: 'paragraph', text: 'In the **Appearance** settings you can edit, reset and duplicate themes; the **Typography** settings choose fonts and sizes.' },
        { kind: 'paragraph', text: 'Zoom the editor with ⌘+ and ⌘−, and return to 100 % with ⌘0.' }
      ]
    },
    {
      id: 'reglages',
      icon: 'settings',
      title: 'Settings',
      blocks: [
        { kind: 'paragraph', text: 'Open the settings with **⌘,**. They are arranged in five sections:' },
        {
          kind: 'list',
          items: [
            '**General**: language, saving and files.',
            '**Appearance**: themes and their mode.',
            '**Typography**: fonts, sizes and width of the text.',
            '**Agent access**: the local gate for coding agents.',
            '**Advanced**: the configuration folder, import and export.'
          ]
        },
        { kind: 'paragraph', text: 'The search box of the settings finds a setting by its name in English or in French.' }
      ]
    },
    {
      id: 'mcp',
      icon: 'plug',
      title: 'Agent access',
      blocks: [
        { kind: 'paragraph', text: 'Agent access is a **local gate** through which coding agents in a terminal and a desktop chat assistant (Claude Desktop) can read your vaults, and write to them if you allow it.' },
        { kind: 'callout', tone: 'note', text: 'Agent access is off until you turn it on.' },
        { kind: 'heading', text: 'Turning it on' },
        { kind: 'paragraph', text: 'Open **Settings: Agent access** and switch it on. Quivet then listens on this computer only.' },
        { kind: 'heading', text: 'The quivet command' },
        { kind: 'paragraph', text: 'Install the `quivet` command so that agents working in a terminal can call Quivet.' },
        { kind: 'heading', text: 'The skill' },
        { kind: 'paragraph', text: 'Install the `use-quivet` skill so that coding agents know how to use the command.' },
        { kind: 'heading', text: 'Desktop assistant' },
        { kind: 'paragraph', text: 'Reveal the desktop extension file and open it with your assistant to connect it.' },
        { kind: 'callout', tone: 'note', text: 'Claude Desktop asks once whether to install the extension; Quivet must be running for it to answer.' },
        { kind: 'heading', text: 'When Quivet is closed' },
        { kind: 'paragraph', text: 'The gate closes with the application: agents then cannot reach your notes, and the `quivet` command says that Quivet is not running.' },
        { kind: 'heading', text: 'Read tools' },
        { kind: 'paragraph', text: 'These tools only read, and each answers one question:' },
        {
          kind: 'table',
          columns: ['Tool', 'What it gives'],
          rows: [
            ['`ping`', 'Whether Quivet is running'],
            ['`info`', 'The version of Quivet and of the interface'],
            ['`vaults`', 'The list of vaults'],
            ['`notes`', 'The notes of a vault'],
            ['`read`', 'The text of a note'],
            ['`outline`', 'The headings of a note'],
            ['`search`', 'The lines that match a text'],
            ['`recent`', 'The notes opened recently'],
            ['`active`', 'The note open in the editor'],
            ['`tabs`', 'The open tabs'],
            ['`selection`', 'The selected text']
          ]
        },
        { kind: 'heading', text: 'Writing' },
        { kind: 'paragraph', text: 'These tools work only when writing is allowed:' },
        {
          kind: 'table',
          columns: ['Tool', 'What it does'],
          rows: [
            ['`create`', 'Creates a note'],
            ['`update`', 'Replaces the text of a note'],
            ['`append`', 'Adds text at the end of a note'],
            ['`edit-active`', 'Changes the note open in the editor']
          ]
        },
        { kind: 'heading', text: 'Security' },
        {
          kind: 'list',
          items: [
            'A local token guards every request.',
            'Writing is off until you allow it.',
            'Read-only vaults are never written.',
            'Nothing outside your vaults can be read.',
            'No tool deletes anything.'
          ]
        }
      ]
    },
    {
      id: 'raccourcis',
      icon: 'keyboard',
      title: 'Keyboard shortcuts',
      blocks: [
        {
          kind: 'shortcuts',
          rows: [
            { keys: '⌘K', label: 'Command palette' },
            { keys: '⌘P', label: 'Go to file' },
            { keys: '⌘⇧F', label: 'Search in the vault' },
            { keys: '⌘S', label: 'Save now' },
            { keys: '⌘F', label: 'Find in the document' },
            { keys: '⌘G / ⇧⌘G', label: 'Next / previous match' },
            { keys: '⌘\\', label: 'Show or hide the outline' },
            { keys: '⌘W', label: 'Close the tab' },
            { keys: '⌘1–⌘9', label: 'Go to a tab' },
            { keys: '⌘,', label: 'Settings' },
            { keys: '⌘+ / ⌘− / ⌘0', label: 'Zoom in, zoom out, reset' },
            { keys: 'Enter', label: 'Rename the selected item of the tree' }
          ]
        },
        { kind: 'callout', tone: 'note', text: 'On Windows and Linux, read **⌘** as **Ctrl**.' }
      ]
    },
    {
      id: 'bon-a-savoir',
      icon: 'info',
      title: 'Good to know',
      blocks: [
        {
          kind: 'list',
          items: [
            'Your files stay plain Markdown, readable by any other editor.',
            'Removing a vault, or Quivet itself, never touches your files.',
            'Show the outline of the note with ⌘\\.',
            'The interface speaks English and French: switch in the **General** settings.'
          ]
        }
      ]
    }
  ]
};

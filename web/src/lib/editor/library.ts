// The block editor library and its style sheet, in one module that the rich view imports on
// first use, so the interface's start-up code never waits for it.
import '@blocknote/core/style.css';

export { BlockNoteEditor, blockToNode, createExtension, nodeToBlock } from '@blocknote/core';
export { en as libraryEnglish, fr as libraryFrench } from '@blocknote/core/locales';
export { buildQuivetSchema } from './schema';
export {
  filterSuggestionItems,
  FormattingToolbarExtension,
  getDefaultSlashMenuItems,
  insertOrUpdateBlockForSlashMenu,
  LinkToolbarExtension,
  SideMenuExtension,
  SuggestionMenu,
  TableHandlesExtension
} from '@blocknote/core/extensions';

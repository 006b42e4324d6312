// Marks a change whose code blocks are coloured only once they come near the view: the parts of
// a long note added below what is shown. Kept apart from the colouring so that the rich view can
// name it without loading the block library.
export const COLOUR_CODE_WHEN_SHOWN = 'quivet:colour-code-when-shown';

import { afterEach, describe, expect, it, vi } from 'vitest';
import { bindTextFieldHistory, historyStep } from './textFieldHistory';

describe('the history step a key asks for', () => {
  it.each([
    ['Ctrl+Z', { key: 'z', ctrlKey: true }, 'undo'],
    ['Cmd+Z', { key: 'z', metaKey: true }, 'undo'],
    ['Ctrl+Shift+Z', { key: 'Z', ctrlKey: true, shiftKey: true }, 'redo'],
    ['Ctrl+Y', { key: 'y', ctrlKey: true }, 'redo'],
    ['Ctrl+Shift+Y', { key: 'Y', ctrlKey: true, shiftKey: true }, null],
    ['Z alone', { key: 'Z', shiftKey: true }, null],
    ['Ctrl+Alt+Z (AltGr on some layouts)', { key: 'z', ctrlKey: true, altKey: true }, null],
    ['Ctrl+X', { key: 'x', ctrlKey: true }, null]
  ] as const)('%s', (_, init, step) => {
    expect(historyStep(new KeyboardEvent('keydown', init))).toBe(step);
  });
});

describe('undo and redo keys in plain text fields', () => {
  let unbind: (() => void) | null = null;
  afterEach(() => {
    unbind?.();
    unbind = null;
    document.body.replaceChildren();
    vi.restoreAllMocks();
  });

  const fields: Array<[string, () => HTMLElement, boolean]> = [
    ['a text input', () => Object.assign(document.createElement('input'), { type: 'text' }), true],
    ['a search input', () => Object.assign(document.createElement('input'), { type: 'search' }), true],
    ['a text area', () => document.createElement('textarea'), true],
    ['a read-only text area', () => Object.assign(document.createElement('textarea'), { readOnly: true }), false],
    ['a disabled input', () => Object.assign(document.createElement('input'), { disabled: true }), false],
    ['a password input', () => Object.assign(document.createElement('input'), { type: 'password' }), false],
    ['a check box', () => Object.assign(document.createElement('input'), { type: 'checkbox' }), false],
    ['an editable element (the rich view keeps its own history)', () => Object.assign(document.createElement('div'), { contentEditable: 'true' }), false]
  ];

  it.each(fields)('%s', (_, make, handled) => {
    // jsdom has no editing commands; the web view's own is what runs.
    const run = vi.fn((_step: string) => true);
    Object.defineProperty(document, 'execCommand', { value: run, configurable: true });
    unbind = bindTextFieldHistory();
    const field = make();
    document.body.append(field);
    // A field that keeps its keys to itself still gets the step: the window hears it first.
    field.addEventListener('keydown', (event) => event.stopPropagation());
    const press = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      field.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press({ key: 'z', ctrlKey: true })).toBe(handled);
    expect(press({ key: 'Z', ctrlKey: true, shiftKey: true })).toBe(handled);
    expect(press({ key: 'a', ctrlKey: true })).toBe(false);
    expect(run.mock.calls.map(([step]) => step)).toEqual(handled ? ['undo', 'redo'] : []);
  });
});

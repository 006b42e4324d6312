import { describe, expect, it, vi } from 'vitest';
import { bus } from './bus';

describe('page event bus', () => {
  it('hands each listener the payload until its unlisten function is called', () => {
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = bus.on('outline:jumpToHeading', first);
    const stopSecond = bus.on('outline:jumpToHeading', second);
    bus.emit('outline:jumpToHeading', { line: 3, index: 0, text: 'Title' });
    stopFirst();
    bus.emit('outline:jumpToHeading', { line: 9, index: 2, text: 'Notes' });
    stopSecond();
    bus.emit('outline:jumpToHeading', { line: 1, index: 0, text: 'gone' });
    expect(first.mock.calls).toEqual([[{ line: 3, index: 0, text: 'Title' }]]);
    expect(second.mock.calls).toEqual([[{ line: 3, index: 0, text: 'Title' }], [{ line: 9, index: 2, text: 'Notes' }]]);
  });

  it('keeps events apart by name, and sends those without a payload bare', () => {
    const print = vi.fn();
    const toggle = vi.fn();
    const stops = [bus.on('app:requestPrint', print), bus.on('app:toggleEditorMode', toggle)];
    bus.emit('app:toggleEditorMode');
    for (const stop of stops) stop();
    expect(print).not.toHaveBeenCalled();
    expect(toggle.mock.calls).toEqual([[null]]);
  });

  it('meets a part that still dispatches or listens on the window under the same name', () => {
    const heard = vi.fn();
    const stop = bus.on('app:toggleEditorMode', heard);
    window.dispatchEvent(new CustomEvent('app:toggleEditorMode'));
    stop();
    expect(heard).toHaveBeenCalledTimes(1);

    const onWindow = vi.fn((event: Event) => (event as CustomEvent).detail);
    window.addEventListener('editor:jumpToLine', onWindow);
    bus.emit('editor:jumpToLine', { lineNumber: 5 });
    window.removeEventListener('editor:jumpToLine', onWindow);
    expect(onWindow.mock.results.map((result) => result.value)).toEqual([{ lineNumber: 5 }]);
  });
});

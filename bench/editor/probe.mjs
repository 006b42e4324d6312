// What the benchmark runs inside the program's page. Every figure is timed there, from the time
// stamp of the user's event (a click or a key press that WebDriver sent as real input) to the end
// of the frame that shows its result, so WebDriver's round trips never enter a figure.
//
// `installProbe` is handed to `browser.execute` whole; it must not use anything from this module.
export function installProbe() {
  if (window.__bench) return;
  const bench = {};
  window.__bench = bench;

  // Event time stamps are on the performance clock in this web view; fall back to "now" if not.
  const stamp = (event) => (Math.abs(event.timeStamp - performance.now()) < 60000 ? event.timeStamp : performance.now());

  /**
   * Resolves with the time just after the frame in which `check` first holds: the check runs at the
   * start of each frame, the frame then lays out and paints, and a message posted from the check
   * is handled only after that. NaN after `timeoutMs`.
   */
  bench.afterFrame = (check, timeoutMs = 180000) =>
    new Promise((resolve) => {
      const deadline = performance.now() + timeoutMs;
      const poll = () => {
        let ok = false;
        try {
          ok = check();
        } catch {
          ok = false;
        }
        if (ok) {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(performance.now());
          channel.port2.postMessage(0);
          return;
        }
        if (performance.now() > deadline) return resolve(NaN);
        requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
    });

  /**
   * Resolves once the page is quiet: six frames in a row, each within 50 ms of the last (work left
   * over from an open, such as counting words, would otherwise land in the next figure).
   */
  bench.quiet = (timeoutMs = 20000) =>
    new Promise((resolve) => {
      const started = performance.now();
      let last = started;
      let calm = 0;
      const frame = (now) => {
        calm = now - last < 50 ? calm + 1 : 0;
        last = now;
        if (calm >= 6 || now - started > timeoutMs) return resolve(now - started);
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });

  // The last click's time stamp, taken before anything of the page sees it.
  bench.lastClick = NaN;
  document.addEventListener('click', (event) => (bench.lastClick = stamp(event)), true);

  /** Whether `root` holds `text` within its first few hundred text nodes (cheap on a large note). */
  bench.holdsText = (root, text) => {
    if (!root) return false;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = 0; n < 400 && walker.nextNode(); n++) if (walker.currentNode.data.includes(text)) return true;
    return false;
  };

  /** The rich view's editable element, whichever element of it carries contenteditable. */
  bench.richEditable = () => {
    const rich = document.querySelector('[data-editor="blocknote"]');
    if (!rich) return null;
    if (rich.getAttribute('contenteditable') === 'true') return rich;
    return rich.querySelector('[contenteditable="true"]');
  };

  /**
   * Arms a wait for the next click to end in a frame where `kind` shows: "rich" (an editable rich
   * view showing the start text), "source" (the source text area holding it). Marks and commands
   * from before are dropped so that only this open is attributed.
   */
  bench.armOpen = (kind, startText) => {
    performance.clearMarks();
    bench.lastClick = NaN;
    const check =
      kind === 'rich'
        ? () => !Number.isNaN(bench.lastClick) && bench.holdsText(bench.richEditable(), startText)
        : () => {
            const area = document.querySelector('textarea.source');
            return !Number.isNaN(bench.lastClick) && !!area && area.value.includes(startText);
          };
    bench.pending = bench.afterFrame(check).then((shown) => {
      const click = bench.lastClick;
      const marks = performance
        .getEntriesByType('mark')
        .filter((mark) => mark.name.startsWith('quivet:') && mark.startTime >= click)
        .map((mark) => ({ name: mark.name, at: mark.startTime - click }));
      return { total: shown - click, marks };
    });
  };

  /** The floor: the note's blocks as plain HTML in a bare contenteditable element, timed alike. */
  bench.floorOpen = (html) => {
    bench.floorClose();
    const rich = document.querySelector('[data-editor="blocknote"]');
    const scroll = rich?.closest('.canvas-scroll') ?? document.querySelector('main') ?? document.body;
    const area = scroll.getBoundingClientRect();
    const column = rich ? rich.getBoundingClientRect() : area;
    const font = getComputedStyle(rich?.querySelector('p') ?? rich ?? document.body);
    const host = document.createElement('div');
    host.className = 'bench-floor';
    host.contentEditable = 'true';
    Object.assign(host.style, {
      position: 'fixed',
      left: `${column.left}px`,
      width: `${column.width}px`,
      top: `${area.top}px`,
      height: `${area.height}px`,
      overflow: 'auto',
      zIndex: '10000',
      background: 'var(--color-bg, #fff)',
      color: 'var(--color-text-body, #000)',
      fontFamily: font.fontFamily,
      fontSize: font.fontSize,
      lineHeight: font.lineHeight,
      outline: 'none'
    });
    const started = performance.now();
    host.innerHTML = html;
    document.body.appendChild(host);
    return bench.afterFrame(() => true).then((shown) => shown - started);
  };

  bench.floorClose = () => document.querySelectorAll('.bench-floor, .bench-source-floor').forEach((element) => element.remove());

  /**
   * The source view's floor: a bare text area over the source view's, with its text, box and
   * font, and nothing of the program listening to it.
   */
  bench.sourceFloorOpen = () => {
    bench.floorClose();
    const source = document.querySelector('textarea.source');
    const box = source.getBoundingClientRect();
    const style = getComputedStyle(source);
    const area = document.createElement('textarea');
    area.className = 'bench-source-floor';
    area.spellcheck = source.spellcheck;
    Object.assign(area.style, {
      position: 'fixed',
      left: `${box.left}px`,
      top: `${box.top}px`,
      width: `${box.width}px`,
      height: `${box.height}px`,
      zIndex: '10000',
      boxSizing: style.boxSizing,
      padding: style.padding,
      border: 'none',
      outline: 'none',
      resize: 'none',
      background: 'var(--color-bg, #fff)',
      fontFamily: style.fontFamily,
      fontSize: style.fontSize,
      lineHeight: style.lineHeight,
      tabSize: style.tabSize,
      whiteSpace: style.whiteSpace,
      overflowWrap: style.overflowWrap
    });
    area.value = source.value;
    document.body.appendChild(area);
  };

  /** Puts the caret right after the start text in the surface "rich", "floor" or "source". */
  bench.placeCaret = (surface, startText) => {
    if (surface === 'source' || surface === 'sourceFloor') {
      const area = document.querySelector(surface === 'source' ? 'textarea.source' : '.bench-source-floor');
      const at = area.value.indexOf(startText) + startText.length;
      area.focus();
      area.setSelectionRange(at, at);
      return true;
    }
    const root = surface === 'rich' ? bench.richEditable() : document.querySelector('.bench-floor');
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const node = walker.currentNode;
      const at = node.data.indexOf(startText);
      if (at === -1) continue;
      root.focus();
      const range = document.createRange();
      range.setStart(node, at + startText.length);
      range.collapse(true);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      return true;
    }
    return false;
  };

  /**
   * Arms the keystroke measurement in `surface`: each key press that adds a character is timed
   * from its event's time stamp to the end of the first frame whose text (the caret's block, or
   * the whole source text) holds every character typed so far.
   */
  bench.armKeys = (surface) => {
    bench.keyTimes = [];
    const textLength = () => {
      if (surface === 'source') return document.querySelector('textarea.source').value.length;
      if (surface === 'sourceFloor') return document.querySelector('.bench-source-floor').value.length;
      const node = window.getSelection().anchorNode;
      if (!node) return 0;
      const block = (node.nodeType === Node.TEXT_NODE ? node.parentElement : node)?.closest('p, li, h1, h2, div');
      return block ? block.textContent.length : 0;
    };
    const baseline = textLength();
    let count = 0;
    const onKey = (event) => {
      if (event.key.length !== 1 || event.ctrlKey || event.metaKey || event.altKey) return;
      count += 1;
      const wanted = baseline + count;
      const pressed = stamp(event);
      const index = bench.keyTimes.length;
      bench.keyTimes.push(NaN);
      bench.afterFrame(() => textLength() >= wanted, 10000).then((shown) => (bench.keyTimes[index] = shown - pressed));
    };
    document.addEventListener('keydown', onKey, true);
    bench.disarmKeys = () => document.removeEventListener('keydown', onKey, true);
  };

  /** Waits until every armed key press has been shown (or timed out), then reports the times. */
  bench.keysDone = (expectedCount) =>
    new Promise((resolve) => {
      const started = performance.now();
      const poll = () => {
        const done = bench.keyTimes.length >= expectedCount && bench.keyTimes.every((time) => !Number.isNaN(time));
        if (done || performance.now() - started > 30000) {
          bench.disarmKeys?.();
          resolve(bench.keyTimes.slice());
          return;
        }
        setTimeout(poll, 20);
      };
      poll();
    });

  /**
   * Arms a wait for the next click or key press to end in a frame where the page shows its result:
   * kind "present" or "absent" (an element matching `selector`), or "mutated" (the element matching
   * `selector` changed below it after the event); used by the file tree's figures.
   */
  bench.armTree = (kind, selector) => {
    let started = NaN;
    let mutated = false;
    const observer = new MutationObserver(() => {
      if (!Number.isNaN(started)) mutated = true;
    });
    if (kind === 'mutated') observer.observe(document.querySelector(selector), { childList: true, subtree: true, characterData: true, attributes: true });
    const checks = {
      present: () => !!document.querySelector(selector),
      absent: () => !document.querySelector(selector),
      mutated: () => mutated
    };
    const onEvent = (event) => {
      if (Number.isNaN(started)) started = stamp(event);
    };
    document.addEventListener('click', onEvent, true);
    document.addEventListener('keydown', onEvent, true);
    bench.pending = bench.afterFrame(() => !Number.isNaN(started) && checks[kind](), 60000).then((shown) => {
      observer.disconnect();
      document.removeEventListener('click', onEvent, true);
      document.removeEventListener('keydown', onEvent, true);
      return shown - started;
    });
  };

  /** The frame floor: a one-line change made by a click handler of our own, timed alike. */
  bench.armFrameFloor = () => {
    let marker = document.querySelector('.bench-frame-floor');
    if (!marker) {
      marker = document.createElement('button');
      marker.className = 'bench-frame-floor';
      marker.textContent = '0';
      Object.assign(marker.style, { position: 'fixed', right: '4px', bottom: '4px', zIndex: '10001' });
      marker.addEventListener('click', () => (marker.textContent = String(Number(marker.textContent) + 1)));
      document.body.appendChild(marker);
    }
    bench.armTree('mutated', '.bench-frame-floor');
  };
}

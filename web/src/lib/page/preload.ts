// The editor's code is loaded ahead of need: its files are fetched right after the first screen
// when the page starts where a note is one click away (a vault, or the launch screen's recent
// files), the code runs right after the first screen (or when a note comes within reach later), on
// a short note shown hidden in the note editor's component, whose editor the first note then
// takes over, and a note that starts opening loads it at once (not once it has been read, so that
// the read and the load overlap).
// The editor itself is only imported dynamically here, so that nothing of it joins the
// interface's start-up code through this module.
import { prepareFormats } from '$lib/i18n';
import type { LastOpenedFile } from '$lib/bridge/types';
import { readBootState } from '$lib/page/bootState';
import { afterFirstScreen } from '$lib/stores/firstScreen';
import { recentFilesStore } from '$lib/stores/recentFiles.svelte';
import type { ColorScheme } from '$lib/editor/schema';

// The editor's script and style files, relative to this module's file: the build writes them in
// here (editorFiles.ts), comma separated; outside a build nothing is named.
const EDITOR_FILES = '__quivet_editor_files__';

/**
 * Whether a note is one click away: the page is on a vault (the last note's vault, reopened at
 * start), or the launch screen lists a recent note of a registered vault. Only then is the editor
 * worth its memory ahead of need.
 */
export function noteWithinReach(
  vaultIds: readonly string[],
  activeVaultId: string | null | undefined,
  recent: readonly LastOpenedFile[]
): boolean {
  if (activeVaultId && vaultIds.includes(activeVaultId)) return true;
  return recent.some((entry) => vaultIds.includes(entry.vaultId));
}

/**
 * Fetches the editor's scripts and style sheets, without running or applying them, when the page
 * starts with a note within reach, all at once rather than as the module graph reveals them. Not
 * before the first screen is drawn: a module preload is parsed on the page's main thread and its
 * files are served from the program's main loop, both of which that screen waits for. With no note
 * within reach nothing is fetched: the page would hold them for nothing.
 */
function fetchEditorAhead(): void {
  if (typeof document === 'undefined') return;
  const files = EDITOR_FILES.split(',').filter((name) => name.endsWith('.js') || name.endsWith('.css'));
  if (files.length === 0) return;
  const config = readBootState()?.config;
  if (!config) return;
  const vaultIds = config.vaults.map((vault) => vault.id);
  if (!noteWithinReach(vaultIds, config.lastOpenedFile?.vaultId, recentFilesStore.list)) return;
  mark('fetch');
  for (const name of files) {
    // As the loader asks for them later: scripts as modules, style sheets fetched but not applied.
    const link = document.createElement('link');
    const sheet = name.endsWith('.css');
    link.rel = sheet ? 'preload' : 'modulepreload';
    if (sheet) link.as = 'style';
    link.crossOrigin = '';
    link.href = new URL(name, import.meta.url).href;
    document.head.append(link);
  }
}

function mark(name: string): void {
  performance.mark(`quivet:editor-warm:${name}`);
}

let loading: Promise<boolean> | null = null;
let noteOpening = false;
// Settles once a note starts opening: a warm-up step waiting for the input to settle stops waiting.
let noteOpened: () => void = () => {};
const opened = new Promise<void>((resolve) => (noteOpened = resolve));

/**
 * Loads the editor component (through its warm-up) and the block editor library (once); true once
 * both are in.
 */
function loadCode(): Promise<boolean> {
  loading ??= Promise.all([import('$lib/components/editor/editorWarmUp'), import('$lib/editor/library')]).then(
    () => true,
    (failure: unknown) => {
      // The editor's own load reports a failure when it needs the code; a later note tries again.
      loading = null;
      console.warn('[Editor] loading the editor ahead of the note failed', failure);
      return false;
    }
  );
  return loading;
}

/** A note starts opening: the editor component and the block editor library start loading (once). */
export function preloadEditor(): void {
  noteOpening = true;
  noteOpened();
  void loadCode();
}

/** Settles after the next frame and the task that follows it: what the page had queued goes first. */
function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

// The user's input as the warm-up sees it: how many input events came, when the last click came, and
// whether a pointer button is held (a click is a press and a release, each its own task: a step
// between them would hold the click up as much as one before the press).
let inputs = 0;
let lastInputAt = -Infinity;
let pointerHeld = false;
let watchingInput = false;

/**
 * How long after the user's last click the warm-up waits. One click is often followed by the
 * next (a vault opened, then a folder or a note of it), and a step of the warm-up (the editor's
 * code run for the first time) takes longer than the click's own work. A key only waits for its
 * own frame: keys typed (a note's name in the palette, most often) tell that a note is about to
 * open, and a warm-up held until the typing stops would leave that note cold.
 */
const QUIET_AFTER_INPUT_MS = 500;

/**
 * A warm-up asked for right after the user's input (a vault just opened with a click) first
 * waits for the user's next input (a folder or a note of that vault, clicked as soon as its tree
 * shows), or this long without one.
 */
const NEXT_INPUT_WAIT_MS = 3000;

// Called with the next input event.
const onNextInput: Array<() => void> = [];

/** Settles with the next input event, or once `timeoutMs` have passed without one. */
function nextInputOrAfter(timeoutMs: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, timeoutMs);
    onNextInput.push(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

function watchInput(): void {
  if (watchingInput || typeof window === 'undefined') return;
  watchingInput = true;
  const seen = (event: Event) => {
    inputs += 1;
    if (!event.type.startsWith('key')) lastInputAt = performance.now();
    if (onNextInput.length > 0) for (const resolve of onNextInput.splice(0)) resolve();
    if (event.type === 'pointerdown' || event.type === 'mousedown') pointerHeld = true;
    else if (event.type === 'pointerup' || event.type === 'mouseup' || event.type === 'pointercancel') pointerHeld = false;
  };
  const options = { capture: true, passive: true };
  for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'pointercancel', 'click', 'keydown', 'keyup', 'wheel']) {
    window.addEventListener(type, seen, options);
  }
}

/** Settles after the tasks already queued: input that came during a step is handled first. */
function afterQueuedTasks(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

// The input count when the last step started.
let inputsAtStep = 0;

/**
 * Settles when the page may run the warm-up's next step: at once after the tasks queued (frames
 * on a busy machine come far apart, and waiting for one between steps left the warm-up unfinished
 * for a second), or, while a button is held or a click came within QUIET_AFTER_INPUT_MS, only once
 * that time has passed, and after any input only once a frame has gone by with none: the
 * interaction's own handlers and the frame that shows their result go first. A note that starts
 * opening ends the wait: the warm-up then stops, and hands what it built to that note at once.
 */
async function beforeNextStep(): Promise<void> {
  await afterQueuedTasks();
  for (;;) {
    if (noteOpening) return;
    const wait = lastInputAt + QUIET_AFTER_INPUT_MS - performance.now();
    if (!pointerHeld && wait <= 0 && inputs === inputsAtStep) break;
    inputsAtStep = inputs;
    if (wait > 0) await Promise.race([opened, new Promise((resolve) => setTimeout(resolve, wait))]);
    await Promise.race([opened, afterNextFrame()]);
  }
  inputsAtStep = inputs;
}

/**
 * Loads the editor's code at once and runs it on a short note shown hidden in the page as soon
 * as it has loaded. The web view compiles code on first use, and a first note that came before this
 * paid the library's first run inside its open, however it was opened: a note clicked in the
 * launch screen or the tree a moment after the first screen found the code loaded but not yet
 * run (waiting for the page to be quiet left it unrun for up to a second and a half on a busy
 * machine). The run goes in short steps, each its own task, and a step waits while the user is
 * clicking or typing, so that input waits for one step at most; it stops as soon as a note starts
 * opening: that open runs the rest itself, on what the steps already ran. The hidden note's
 * editor is made in the page's language and colour scheme, so that the first note can take it
 * over rather than build its own.
 */
export function warmUpEditorWhenIdle(scheme: () => ColorScheme): void {
  if (typeof requestAnimationFrame !== 'function') return;
  watchInput();
  // Running the code is the longest step: it waits for input under way too, and after a vault
  // opened with a click for the user's next input or a moment without, unless a note needs it
  // first.
  const afterInput = performance.now() - lastInputAt < QUIET_AFTER_INPUT_MS;
  void (afterInput ? nextInputOrAfter(NEXT_INPUT_WAIT_MS) : Promise.resolve())
    .then(beforeNextStep)
    .then(() => {
      mark('load');
      return loadCode();
    })
    .then(async (loaded) => {
      if (!loaded) return;
      mark('loaded');
      // What the note's chrome formats (its counts) is set up here too, a short piece of work.
      prepareFormats();
      await beforeNextStep();
      if (noteOpening) return;
      const [{ warmUpRichView }, { showInEditor }] = await Promise.all([
        import('$lib/editor/richView'),
        import('$lib/components/editor/editorWarmUp')
      ]);
      if (noteOpening) return;
      await warmUpRichView(showInEditor(scheme()), () => noteOpening, async () => {
        await beforeNextStep();
        mark('step');
      });
      mark(noteOpening ? 'stopped' : 'done');
    })
    .catch((failure) => console.warn('[Editor] warming the editor up failed', failure));
}

afterFirstScreen(fetchEditorAhead);
// From the start: the click that opened a vault counts as input under way.
watchInput();

import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { i18n } from '$lib/i18n';
import { toast } from '$lib/stores/toast.svelte';
import { installFakeBridge, removeFakeBridge } from '$lib/testing/fakeBridge';
import ConfirmDialog from './ConfirmDialog.svelte';
import ContextMenu from './ContextMenu.svelte';
import InputDialog from './InputDialog.svelte';
import StatusBar from './StatusBar.svelte';
import ToastContainer from './ToastContainer.svelte';
import WindowControls from './WindowControls.svelte';
import { placeMenu } from '$lib/utils/contextMenu';
import { compactTokens, counterLabel } from './statusBarText';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  removeFakeBridge();
  i18n.setLocale('fr');
  localStorage.clear();
  for (const item of toast.toasts) toast.dismiss(item.id);
});

describe('window controls', () => {
  it('follows the maximized state after each resize and sends close requests', async () => {
    let maximized = false;
    const fake = installFakeBridge().on('plugin:window|is_maximized', () => maximized);
    render(WindowControls);
    await settle();
    expect(screen.getByRole('button', { name: 'Agrandir' })).toBeTruthy();

    maximized = true;
    fake.emit('window:resized');
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Restaurer' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Réduire' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Fermer' }));
    expect(fake.commands().filter((c) => c !== 'plugin:window|is_maximized')).toEqual([
      'plugin:window|toggle_maximize',
      'plugin:window|minimize',
      'plugin:window|close'
    ]);
  });

  it('swallows refused window calls', async () => {
    installFakeBridge().on('plugin:window|is_maximized', () => {
      throw 'Command plugin:window|is_maximized not allowed by ACL';
    });
    render(WindowControls);
    await settle();
    expect(screen.getByRole('button', { name: 'Agrandir' })).toBeTruthy();
  });
});

describe('confirm dialog', () => {
  it('focuses the confirm button, shows a failure and allows cancelling afterwards', async () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn().mockRejectedValueOnce('Vault not found: x');
    render(ConfirmDialog, { open: true, title: 'T', message: '<b>m</b>', danger: true, onConfirm, onCancel });
    await settle();
    const confirm = screen.getByRole('button', { name: 'Confirmer' });
    expect(document.activeElement).toBe(confirm);
    expect(screen.getByText('<b>m</b>')).toBeTruthy();
    await fireEvent.click(confirm);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Vault not found: x');
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('ignores Escape while its action runs', async () => {
    const onCancel = vi.fn();
    render(ConfirmDialog, { open: true, title: 'T', message: 'm', onConfirm: () => new Promise(() => {}), onCancel });
    await fireEvent.click(screen.getByRole('button', { name: 'Confirmer' }));
    expect(screen.getByRole('button', { name: '…' })).toHaveProperty('disabled', true);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onCancel).not.toHaveBeenCalled();
  });
});

describe('the question before closing over unsaved text', () => {
  it('offers the third answer between cancel and confirm in the shared dialog', async () => {
    i18n.setLocale('en');
    const onConfirm = vi.fn();
    const onAlternate = vi.fn();
    const onCancel = vi.fn();
    render(ConfirmDialog, { open: true, title: 'Close?', message: 'm', confirmLabel: 'Keep', alternateLabel: 'Discard', onConfirm, onAlternate, onCancel });
    expect(screen.getAllByRole('button').map((button) => button.textContent?.trim())).toEqual(['Cancel', 'Discard', 'Keep']);
    await fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    expect([onAlternate.mock.calls.length, onConfirm.mock.calls.length, onCancel.mock.calls.length]).toEqual([1, 0, 0]);
  });
});

describe('input dialog', () => {
  it('submits the trimmed text and refuses blank input', async () => {
    const onSubmit = vi.fn();
    render(InputDialog, { open: true, title: 'Nouveau vault', onSubmit, onCancel: () => {} });
    await settle();
    const field = screen.getByRole('textbox') as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    const submit = screen.getByRole('button', { name: 'OK' }) as HTMLButtonElement;
    await fireEvent.input(field, { target: { value: '   ' } });
    expect(submit.disabled).toBe(true);
    await fireEvent.input(field, { target: { value: '  Notes  ' } });
    await fireEvent.submit(field.form!);
    expect(onSubmit).toHaveBeenCalledWith('Notes');
  });
});

describe('the confirm and input dialogs answer alike', () => {
  const dialogs = [
    [
      'confirm',
      (answer: () => unknown, onCancel: () => void) =>
        render(ConfirmDialog, { open: true, title: 'T', message: 'm', onConfirm: answer, onCancel }),
      () => fireEvent.click(screen.getByRole('button', { name: /Confirmer|…/ }))
    ],
    [
      'input',
      (answer: () => unknown, onCancel: () => void) =>
        render(InputDialog, { open: true, title: 'T', defaultValue: 'Notes', onSubmit: answer, onCancel }),
      () => fireEvent.submit((screen.getByRole('textbox') as HTMLInputElement).form!)
    ]
  ] as const;

  it.each(dialogs)('%s: runs one answer at a time and ignores Escape meanwhile', async (_, show, answer) => {
    const onAnswer = vi.fn(() => new Promise(() => {}));
    const onCancel = vi.fn();
    show(onAnswer, onCancel);
    await settle();
    await answer();
    await answer();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onAnswer).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Annuler' })).toHaveProperty('disabled', true);
  });

  it.each(dialogs)('%s: shows a failure and stays open for a cancel or another try', async (_, show, answer) => {
    const onAnswer = vi.fn().mockRejectedValueOnce('Vault not found: x').mockReturnValueOnce(new Promise(() => {}));
    const onCancel = vi.fn();
    show(onAnswer, onCancel);
    await settle();
    await answer();
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Vault not found: x');
    expect(screen.getByRole('button', { name: 'Annuler' })).toHaveProperty('disabled', false);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
    // Another try clears the failure while it runs.
    await answer();
    expect(onAnswer).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('context menu', () => {
  it.each([
    [100, 700, 180, 200, 1000, 720, { left: 100, top: 500 }],
    [100, 700, 180, 900, 1000, 720, { left: 100, top: 8 }],
    [980, 100, 180, 200, 1000, 720, { left: 812, top: 100 }],
    [4, 4, 180, 200, 1000, 720, { left: 8, top: 4 }],
    // Opened 20 px from the right edge at its natural width: its right edge lands 8 px inside.
    [1260, 300, 236, 200, 1280, 800, { left: 1036, top: 300 }],
    // Bottom-right corner: opens upwards and leftwards, the margin kept below it too.
    [1275, 795, 236, 310, 1280, 800, { left: 1036, top: 482 }],
    // Wider than the window allows: pinned to the left margin.
    [600, 10, 1300, 100, 1280, 800, { left: 8, top: 10 }]
  ])('placed inside the window: (%i,%i) %ix%i', (x, y, w, h, ww, wh, expected) => {
    expect(placeMenu(x, y, w, h, ww, wh)).toEqual(expected);
  });

  it('runs enabled actions, skips disabled ones and closes on Escape or outside clicks', async () => {
    const onClose = vi.fn();
    const run = vi.fn();
    const skipped = vi.fn();
    const { container } = render(ContextMenu, {
      x: 10,
      y: 10,
      onClose,
      items: [
        { kind: 'header', label: 'Vault' },
        { label: 'Open', onClick: run },
        { kind: 'separator' },
        { label: 'Delete', onClick: skipped, disabled: true, danger: true }
      ]
    });
    await fireEvent.click(screen.getByText('Delete'));
    await fireEvent.click(screen.getByText('Vault'));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByText('Open'));
    expect(run).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
    await fireEvent.click(container.querySelector('.layer')!);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(skipped).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe('toasts on screen', () => {
  it('shows message and details as text, errors as alerts', async () => {
    const { unmount } = render(ToastContainer);
    toast.error('Export impossible', { details: '<img src=x onerror=alert(1)>' });
    toast.info('Saved', { dismissible: false });
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('<img src=x onerror=alert(1)>');
    expect(document.querySelector('img')).toBeNull();
    expect(screen.getAllByRole('button', { name: 'Fermer la notification' })).toHaveLength(1);
    unmount();
  });
});

describe('status bar', () => {
  const vault = { id: 'v1', name: '<i>Notes</i>', path: '/home/me/Notes', mode: 'edit' as const, color: '#82b89a' };
  const base = { onCopyPath: () => {}, onExport: () => {}, contentWidth: 60 };

  it('shows the placeholders without a vault or a file', async () => {
    const { rerender } = render(StatusBar, { ...base });
    expect(screen.getByText('Aucun vault')).toBeTruthy();
    await rerender({ ...base, vault });
    expect(screen.getByText('Aucun fichier')).toBeTruthy();
    expect(screen.getByText('<i>Notes</i>')).toBeTruthy();
    expect(screen.queryByTitle(/Cliquer/)).toBeNull();
    expect(screen.getByRole('button', { name: 'Thème' })).toBeTruthy();
  });

  it('cycles the counter and reports a failed reveal with the platform wording', async () => {
    installFakeBridge().on('file_reveal_in_finder', () => {
      throw 'Path not found: a.md';
    });
    render(StatusBar, { ...base, vault, relativePath: 'a.md', content: 'un deux trois', status: 'saving' });
    const counter = screen.getByRole('button', { name: '3 mots' });
    await fireEvent.click(counter);
    expect(counter.textContent?.trim()).toBe('13 caractères');
    await fireEvent.click(counter);
    expect(counter.textContent?.trim()).toBe('~4 tokens');
    expect(screen.getByText('Sauvegarde…')).toBeTruthy();
    expect(screen.getByText('/home/me/Notes/a.md')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Afficher dans le gestionnaire de fichiers' }));
    await settle();
    expect(toast.toasts.at(-1)).toMatchObject({
      type: 'error',
      message: 'Impossible d’ouvrir le gestionnaire de fichiers'.replace('’', "'"),
      details: 'Path not found: a.md'
    });
  });

  it('shows lines and size for text files', () => {
    render(StatusBar, { ...base, vault, relativePath: 'a.txt', kind: 'text', content: 'a\nb\n', sizeBytes: 2048 });
    expect(screen.getByText('3 lignes · 2.0 KB')).toBeTruthy();
  });

  it.each([
    [999, '~999', '~999'],
    [1500, '~1.5k', '~1,5k'],
    [99949, '~99.9k', '~99,9k'],
    [99950, '~100.0k', '~100,0k'],
    [100000, '~100k', '~100k'],
    [123456, '~123k', '~123k']
  ])('%i tokens read %s in English and %s in French', (tokens, english, french) => {
    expect('~' + compactTokens(tokens)).toBe(french);
    i18n.setLocale('en');
    expect('~' + compactTokens(tokens)).toBe(english);
  });

  it('writes the singular for 0 words in French and the plural in English', () => {
    expect(counterLabel('words', 0)).toBe('0 mot');
    i18n.setLocale('en');
    expect(counterLabel('words', 0)).toBe('0 words');
    expect(counterLabel('words', 1234)).toBe('1,234 words');
  });
});

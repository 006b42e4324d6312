// The one place every part of the interface reports outcomes to the user.

export type ToastType = 'success' | 'info' | 'warning' | 'error';

export interface Toast {
  id: number;
  type: ToastType;
  message: string;
  details?: string;
  /** The details wait behind a button (a long list the notice only sums up). */
  collapsedDetails: boolean;
  /** Milliseconds before it dismisses itself; 0 or less stays until closed. */
  duration: number;
  dismissible: boolean;
}

export interface ToastOptions {
  details?: string;
  collapsedDetails?: boolean;
  duration?: number;
  dismissible?: boolean;
}

export const DEFAULT_TOAST_DURATION = 3000;

export class ToastStore {
  toasts = $state<Toast[]>([]);
  private nextId = 1;
  private timers = new Map<number, ReturnType<typeof setTimeout>>();

  success = (message: string, options?: ToastOptions) => this.add('success', message, options);
  info = (message: string, options?: ToastOptions) => this.add('info', message, options);
  warning = (message: string, options?: ToastOptions) => this.add('warning', message, options);
  error = (message: string, options?: ToastOptions) => this.add('error', message, options);

  dismiss = (id: number): void => {
    const timer = this.timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(id);
    this.toasts = this.toasts.filter((toast) => toast.id !== id);
  };

  private add(type: ToastType, message: string, options: ToastOptions = {}): number {
    const id = this.nextId++;
    const duration = options.duration ?? DEFAULT_TOAST_DURATION;
    const toast: Toast = {
      id,
      type,
      message,
      details: options.details,
      collapsedDetails: options.collapsedDetails === true,
      duration,
      dismissible: options.dismissible !== false
    };
    this.toasts = [...this.toasts, toast];
    if (duration > 0) this.timers.set(id, setTimeout(() => this.dismiss(id), duration));
    return id;
  }
}

export const toast = new ToastStore();

// The editor's text scale, stepped by the zoom commands and kept in the user settings.
import type { UserSettings } from '$lib/bridge/types';

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 2;
export const ZOOM_STEP = 0.1;

export function currentZoom(settings: UserSettings): number {
  return settings.appearance.editorTypoScale || 1;
}

/** Clamped, then rounded to one decimal so that repeated steps never drift. */
export function normaliseZoom(scale: number): number {
  const clamped = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, scale));
  return Math.round(clamped * 10) / 10;
}

export function zoomLabel(scale: number): string {
  return `Zoom ${Math.round(scale * 100)}%`;
}

export interface ZoomTarget {
  readonly current: UserSettings;
  set(next: UserSettings): void;
}

export interface ZoomNotice {
  info(message: string, options: { duration: number }): unknown;
}

export function applyZoom(target: ZoomTarget, notice: ZoomNotice, scale: number): number {
  const next = normaliseZoom(scale);
  const settings = target.current;
  target.set({ ...settings, appearance: { ...settings.appearance, editorTypoScale: next } });
  notice.info(zoomLabel(next), { duration: 1200 });
  return next;
}

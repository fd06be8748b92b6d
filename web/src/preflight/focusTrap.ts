// Keeping Tab inside a dialog: only the two ends wrap, everything between is the browser's own
// order, so the rule needs no DOM and is tested on its own.
export function wrappedFocusIndex(current: number, count: number, backwards: boolean): number|null {
  if (count === 0) return null;
  if (backwards) return current <= 0 ? count - 1 : null;
  return current === -1 || current >= count - 1 ? 0 : null;
}

// What the feature set-up dialog counts as focusable: enabled buttons and inputs, and summaries.
export const FEATURE_SETUP_FOCUSABLE = 'button:not([disabled]), input:not([disabled]), summary';

export function trapTab(dialog: HTMLElement, selector: string, event: KeyboardEvent): void {
  if (event.key !== 'Tab') return;
  const focusable = [...dialog.querySelectorAll<HTMLElement>(selector)];
  const current = focusable.indexOf(document.activeElement as HTMLElement);
  const target = wrappedFocusIndex(current, focusable.length, event.shiftKey);
  if (target === null) return;
  event.preventDefault();
  focusable[target]?.focus();
}

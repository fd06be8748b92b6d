// Whether the update reminder shows for a reply of `check_for_update`, given the per-version
// snooze, and the snooze itself.
import type {UpdateStatus} from './records';
import type {KeyValueStorage} from './storage';

export const UPDATE_SNOOZE_MS = 86_400_000;

export function updateSnoozeKey(status: UpdateStatus): string {
  return `tessarix.update.snooze.${status.channel}.${status.latestVersion}`;
}

export function shouldShowUpdate(
    status: UpdateStatus, storage: KeyValueStorage|null, now: number): boolean {
  if (!status.updateAvailable) return false;
  if (status.updateRequired) return true;
  let stored: string|null = null;
  try {
    stored = storage?.getItem(updateSnoozeKey(status)) ?? null;
  } catch {
    stored = null;
  }
  const snoozeUntil = Number(stored ?? 0);
  return !Number.isFinite(snoozeUntil) || snoozeUntil <= now;
}

// A required update is never snoozed; a newer version has a key of its own, so it shows at once.
export function snoozeUpdate(
    status: UpdateStatus, storage: KeyValueStorage|null, now: number): void {
  if (status.updateRequired) return;
  try {
    storage?.setItem(updateSnoozeKey(status), String(now + UPDATE_SNOOZE_MS));
  } catch {
    // The reminder is hidden for this page all the same; the next check may show it again.
  }
}

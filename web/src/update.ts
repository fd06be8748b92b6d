// Whether the update reminder shows for a reply of `check_for_update`, given the per-version
// snooze.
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

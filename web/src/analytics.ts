// Usage analytics of the page. Nothing is recorded or sent yet: the consent, the queue and the
// post come with the analytics work; callers already record their events through these names.
import type {KeyValueStorage} from './storage';

export type AnalyticsParams = Record<string, string|number|boolean>;

export function trackEvent(_name: string, _params?: AnalyticsParams): void {}

export function startPageAnalytics(): void {}

export const ANALYTICS_ENABLED_KEY = 'tessarix.analytics.enabled';

// Analytics is on unless the user turned it off; unreadable storage counts as no choice made.
export function analyticsChoiceAtStart(storage: KeyValueStorage|null): boolean {
  try {
    const stored = storage?.getItem(ANALYTICS_ENABLED_KEY) ?? null;
    return stored === null || stored === 'true';
  } catch {
    return true;
  }
}

export function setAnalyticsEnabled(storage: KeyValueStorage|null, enabled: boolean): void {
  try {
    storage?.setItem(ANALYTICS_ENABLED_KEY, enabled ? 'true' : 'false');
  } catch {
    // The choice holds for this page; the next start asks storage again.
  }
}

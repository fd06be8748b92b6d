// Usage analytics of the page. Nothing is recorded or sent yet: the consent, the queue and the
// post come with the analytics work; callers already record their events through these names.

export type AnalyticsParams = Record<string, string|number|boolean>;

export function trackEvent(_name: string, _params?: AnalyticsParams): void {}

export function startPageAnalytics(): void {}

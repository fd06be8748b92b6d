// Anonymous usage analytics of the page: the user's choice in local storage, a small in-memory
// queue of fixed events and their post to the maker's analytics service. The desktop program
// itself sends nothing; the service's address is a build setting, and without one nothing is
// queued or sent.
import type {KeyValueStorage} from './storage';
import type {TimerId, Timers} from './timers';

export type AnalyticsParams = Record<string, string|number|boolean>;

export interface AnalyticsEvent {
  name: string;
  params: AnalyticsParams;
}

export const ANALYTICS_ENABLED_KEY = 'tessarix.analytics.enabled';
export const ANALYTICS_CLIENT_ID_KEY = 'tessarix.analytics.client-id';
export const ANALYTICS_EVENTS_PATH = '/v1/analytics/events';

// The version the service groups events by; deliberately not the application version.
export const ANALYTICS_APP_VERSION = '0.1.0';

export const FLUSH_AT_COUNT = 10;
export const FLUSH_DELAY_MS = 30_000;
export const EVENTS_PER_POST = 25;
export const EVENTS_KEPT = 25;
export const LONGEST_PARAM_TEXT = 64;

// Closed lists: anything else never leaves the page, so no free text can slip into a report.
export const ANALYTICS_EVENT_NAMES: ReadonlySet<string> = new Set([
  'tessarix_app_started',
  'tessarix_connection_changed',
  'tessarix_pairing_result',
  'tessarix_deck_action',
  'tessarix_media_control',
  'tessarix_update_action',
  'tessarix_analytics_enabled',
]);

export const ANALYTICS_PARAM_KEYS: ReadonlySet<string> = new Set(
    ['result', 'transport', 'action_type', 'command', 'source', 'target_platform', 'legacy']);

// Analytics is on only after an explicit yes; unreadable storage counts as no choice.
export function analyticsEnabled(storage: KeyValueStorage|null): boolean {
  try {
    return storage?.getItem(ANALYTICS_ENABLED_KEY) === 'true';
  } catch {
    return false;
  }
}

// The preflight checkbox starts ticked until the user has said no; this is only the box's initial
// state, nothing is recorded before the choice is stored.
export function analyticsConsentAtStart(storage: KeyValueStorage|null): boolean {
  try {
    const stored = storage?.getItem(ANALYTICS_ENABLED_KEY) ?? null;
    return stored === null || stored === 'true';
  } catch {
    return true;
  }
}

export function storeAnalyticsChoice(storage: KeyValueStorage|null, enabled: boolean): void {
  try {
    storage?.setItem(ANALYTICS_ENABLED_KEY, enabled ? 'true' : 'false');
  } catch {
    // Nothing holds the choice then; the page reads it as no choice, which sends nothing.
  }
}

export function filterAnalyticsParams(params: AnalyticsParams|undefined): AnalyticsParams {
  const kept: AnalyticsParams = {};
  for (const [key, value] of Object.entries(params ?? {})) {
    if (!ANALYTICS_PARAM_KEYS.has(key)) continue;
    if (String(value).length > LONGEST_PARAM_TEXT) continue;
    kept[key] = value;
  }
  return kept;
}

export function analyticsPlatform(userAgent: string): string {
  const agent = userAgent.toLowerCase();
  if (agent.includes('windows')) return 'desktop_windows';
  if (agent.includes('mac')) return 'desktop_macos';
  return 'desktop_linux';
}

// The post address from the build setting: none when the setting is empty, and none for an
// address that is not HTTPS, since the events would otherwise cross the network in clear.
export function analyticsEventsUrl(address: string): string|null {
  const trimmed = address.trim().replace(/\/+$/, '');
  if (!/^https:\/\/[^/]/i.test(trimmed)) return null;
  return trimmed + ANALYTICS_EVENTS_PATH;
}

export interface AnalyticsBody {
  clientId: string;
  consent: true;
  platform: string;
  appVersion: string;
  buildType: 'production';
  events: AnalyticsEvent[];
}

export interface PostReply {
  ok: boolean;
  status: number;
}

// The part of fetch the queue uses; `keepalive` lets the post of a page hide outlive the page.
export type AnalyticsFetch =
    (url: string,
     init: {method: 'POST'; headers: Record<string, string>; body: string; keepalive: boolean}) =>
        Promise<PostReply>;

export interface AnalyticsDeps {
  storage: KeyValueStorage|null;
  timers: Pick<Timers, 'setTimeout'|'clearTimeout'>;
  fetch: AnalyticsFetch;
  // The post address (`analyticsEventsUrl`), or none: then nothing is queued or posted.
  url: string|null;
  userAgent: string;
  randomUuid: () => string;
  // Calls the listener when the page is hidden for good.
  onPageHide: (listener: () => void) => void;
}

export class Analytics {
  private queue: AnalyticsEvent[] = [];
  private timer: TimerId|null = null;
  private pageHideWatched = false;

  constructor(private readonly deps: AnalyticsDeps) {}

  // What is waiting for the next post, oldest first.
  queued(): readonly AnalyticsEvent[] { return this.queue; }

  trackEvent = (name: string, params?: AnalyticsParams): void => {
    if (!this.active() || !ANALYTICS_EVENT_NAMES.has(name)) return;
    this.queue.push({name, params: filterAnalyticsParams(params)});
    if (this.queue.length >= FLUSH_AT_COUNT) {
      void this.flushAnalytics();
      return;
    }
    if (this.timer === null) {
      this.timer = this.deps.timers.setTimeout(() => {
        this.timer = null;
        void this.flushAnalytics();
      }, FLUSH_DELAY_MS);
    }
  };

  // Resolves once the post has been answered (or has failed); callers need not wait.
  flushAnalytics = async(options: {keepalive?: boolean} = {}): Promise<void> => {
    const url = this.deps.url;
    if (url === null || !analyticsEnabled(this.deps.storage) || this.queue.length === 0) return;
    this.cancelTimer();
    const taken = this.queue.splice(0, EVENTS_PER_POST);
    const body: AnalyticsBody = {
      clientId: this.clientId(),
      consent: true,
      platform: analyticsPlatform(this.deps.userAgent),
      appVersion: ANALYTICS_APP_VERSION,
      buildType: 'production',
      events: taken,
    };
    let retry = false;
    try {
      const reply = await this.deps.fetch(url, {
        method: 'POST',
        headers: {'content-type': 'application/json'},
        body: JSON.stringify(body),
        keepalive: options.keepalive === true,
      });
      retry = !reply.ok && reply.status >= 500;
    } catch {
      retry = true;
    }
    // Events of a post that fails after the user switched analytics off stay dropped.
    if (retry && analyticsEnabled(this.deps.storage)) this.queue.unshift(...taken);
    this.queue.length = Math.min(this.queue.length, EVENTS_KEPT);
  };

  setAnalyticsEnabled = (enabled: boolean): void => {
    storeAnalyticsChoice(this.deps.storage, enabled);
    if (!enabled) {
      this.queue = [];
      this.cancelTimer();
      return;
    }
    this.trackEvent('tessarix_analytics_enabled', {source: 'desktop_preferences'});
  };

  // At every desktop session start; the page-hide flush is set up once for the page.
  startPageAnalytics = (): void => {
    if (analyticsEnabled(this.deps.storage)) this.trackEvent('tessarix_app_started');
    if (this.pageHideWatched) return;
    this.pageHideWatched = true;
    this.deps.onPageHide(() => void this.flushAnalytics({keepalive: true}));
  };

  private active(): boolean {
    return this.deps.url !== null && analyticsEnabled(this.deps.storage);
  }

  private cancelTimer(): void {
    if (this.timer === null) return;
    this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  // Made the first time a batch goes out and kept for ever; without storage each post makes one.
  private clientId(): string {
    const {storage, randomUuid} = this.deps;
    try {
      const stored = storage?.getItem(ANALYTICS_CLIENT_ID_KEY) ?? null;
      if (stored) return stored;
    } catch {
      // Falls through to a fresh id.
    }
    const made = randomUuid();
    try {
      storage?.setItem(ANALYTICS_CLIENT_ID_KEY, made);
    } catch {
      // The next post makes another id.
    }
    return made;
  }
}

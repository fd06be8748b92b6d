// Display formatters shared by the footer and the screens, and the platform guess of page start.
import type {DesktopPlatform} from './records';

type Maybe<T> = T|null|undefined;

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && !Number.isNaN(value);
}

export const MISSING_VALUE = '--';

export function formatPercent(value: Maybe<number>): string {
  if (!isNumber(value)) return MISSING_VALUE;
  return `${Math.round(value)}%`;
}

export function formatTemperature(value: Maybe<number>): string {
  if (!isNumber(value)) return MISSING_VALUE;
  return `${Math.round(value)}°`;
}

export function formatNetworkRate(received: Maybe<number>, sent: Maybe<number>): string {
  if (!isNumber(received) || !isNumber(sent)) return MISSING_VALUE;
  const total = received + sent;
  if (total >= 10_000_000) return `${(total / 1_000_000).toFixed(0)}M/s`;
  if (total >= 1_000_000) return `${(total / 1_000_000).toFixed(1)}M/s`;
  return `${Math.round(total / 1_000)}K/s`;
}

const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

export function formatLastSeen(timestamp: Maybe<string>, now: number): string {
  if (!timestamp) return 'never connected';
  const time = Date.parse(timestamp);
  // A clock that runs ahead of the desktop's must not show a negative age.
  const age = Math.max(0, now - time);
  if (age < MINUTE_MS) return 'online now';
  if (age < HOUR_MS) return `${Math.floor(age / MINUTE_MS)}m ago`;
  if (age < DAY_MS) return `${Math.floor(age / HOUR_MS)}h ago`;
  return new Date(time).toLocaleDateString();
}

export function platformShortName(platform: Maybe<string>): string {
  switch (platform) {
    case 'macos':
      return 'MAC';
    case 'windows':
      return 'PC';
    case 'linux':
      return 'LINUX';
    default:
      return 'SERVER';
  }
}

export interface BrowserIdentity {
  userAgent?: string;
  platform?: string;
}

function browserIdentity(): BrowserIdentity|undefined {
  return (globalThis as {navigator?: BrowserIdentity}).navigator;
}

export function detectDesktopPlatform(
    explicit?: DesktopPlatform,
    browser: BrowserIdentity|undefined = browserIdentity(),
    ): DesktopPlatform {
  if (explicit) return explicit;
  const text = `${browser?.userAgent ?? ''} ${browser?.platform ?? ''}`;
  if (/win/i.test(text)) return 'windows';
  if (text.includes('Linux')) return 'linux';
  return 'macos';
}

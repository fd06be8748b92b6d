// The trusted devices as the Devices screen lists them: order, filter, search and the texts of a
// row. Pure, so that node tests cover it without a page.
import {formatLastSeen} from '../format';
import type {Device} from '../records';

export type DeviceFilter = 'all'|'connected'|'ios'|'android';

export interface FilterCounts {
  all: number;
  connected: number;
  ios: number;
  android: number;
}

export type DeviceKind = 'monitor'|'tablet'|'phone';

function seenAt(device: Device): number {
  const time = device.lastSeenAt ? Date.parse(device.lastSeenAt) : 0;
  return Number.isNaN(time) ? 0 : time;
}

// Connected first, then the most recently seen, then by name in the user's locale.
export function orderDevices(devices: readonly Device[]): Device[] {
  return [...devices].sort((a, b) => {
    const connected = Number(b.isConnected === true) - Number(a.isConnected === true);
    if (connected !== 0) return connected;
    const seen = seenAt(b) - seenAt(a);
    if (seen !== 0) return seen;
    return (a.name ?? '').localeCompare(b.name ?? '');
  });
}

function passesFilter(device: Device, filter: DeviceFilter): boolean {
  switch (filter) {
    case 'connected':
      return device.isConnected === true;
    case 'ios':
    case 'android':
      return device.platform === filter;
    default:
      return true;
  }
}

export function visibleDevices(
    devices: readonly Device[], filter: DeviceFilter, search: string): Device[] {
  const needle = search.trim().toLowerCase();
  return orderDevices(devices).filter(
      (device) => passesFilter(device, filter) &&
          (needle === '' || (device.name ?? '').toLowerCase().includes(needle)));
}

export function filterCounts(devices: readonly Device[]): FilterCounts {
  const count = (filter: DeviceFilter) => devices.filter((d) => passesFilter(d, filter)).length;
  return {
    all: devices.length,
    connected: count('connected'),
    ios: count('ios'),
    android: count('android')
  };
}

export function deviceKind(device: Pick<Device, 'name'|'platform'>): DeviceKind {
  if (device.platform === 'computer') return 'monitor';
  return /ipad|tablet|tab/i.test(device.name ?? '') ? 'tablet' : 'phone';
}

// "2 online · 3 trusted", or only the trusted count while nothing is connected.
export function listHeadingCount(counts: FilterCounts): {online: string|null; trusted: string} {
  return {
    online: counts.connected > 0 ? `${counts.connected} online` : null,
    trusted: `${counts.all} trusted`,
  };
}

export function connectedBadge(device: Device): string {
  if (device.connectionType === 'cable') return 'USB Connected';
  if (device.connectionType === 'both') return 'USB + Wi-Fi';
  return 'Connected';
}

function pairedDate(device: Device): string {
  const time = Date.parse(device.pairedAt);
  return Number.isNaN(time) ? '' : new Date(time).toLocaleDateString();
}

export function deviceDetailLine(device: Device, confirming: boolean, now: number): string {
  if (confirming) return 'Remove access from this device?';
  const paired = ` · Paired ${pairedDate(device)}`;
  if (device.isConnected === true) {
    const link = device.connectionType === 'cable' ? ' · High-speed USB session' :
        device.connectionType === 'both'           ? ' · USB + Wi-Fi multi-link' :
                                                     ' · Local Wi-Fi network';
    return `Active now${link}${paired}`;
  }
  return `Last seen: ${formatLastSeen(device.lastSeenAt, now)}${paired}`;
}

export function noMatchText(search: string): string { return `No devices matching "${search}".`; }

// The texts of the header and the footer, worked out from the interface state. The desktop's own
// registry entry is never a paired device here.
import {platformShortName} from './format';
import type {Device, ObsState, ScreenId, StateSnapshot, UsbConnectionStatus} from './records';
import type {InterfaceState} from './state';

export interface ScreenTab {
  id: ScreenId;
  label: string;
  icon: 'cast'|'layers'|'monitor'|'chip';
}

export const SCREEN_TABS: readonly ScreenTab[] = [
  {id: 'deck', label: 'Deck', icon: 'cast'},
  {id: 'devices', label: 'Devices', icon: 'layers'},
  {id: 'computers', label: 'Computers', icon: 'monitor'},
  {id: 'media', label: 'Screen & Camera', icon: 'monitor'},
  {id: 'status', label: 'System & Media', icon: 'chip'},
];

function plural(count: number, word: string): string { return count === 1 ? word : `${word}s`; }

export function trustedDevices(snapshot: StateSnapshot|null): Device[] {
  const devices = snapshot?.devices;
  if (!Array.isArray(devices)) return [];
  return devices.filter((device) => device?.platform !== 'desktop');
}

export interface DeviceCounts {
  trusted: number;
  connected: number;
}

export function deviceCounts(snapshot: StateSnapshot|null): DeviceCounts {
  const trusted = trustedDevices(snapshot);
  return {
    trusted: trusted.length,
    connected: trusted.filter((device) => device.isConnected === true).length
  };
}

export function isUsbConnected(status: UsbConnectionStatus|null): boolean {
  if (!status) return false;
  return (status.iosActiveConnections ?? 0) + (status.androidActiveConnections ?? 0) > 0;
}

export type DevicesTabMark =|{
  kind: 'connected';
  text: string;
  tooltip: string
}
|{
  kind: 'paired';
  text: string
}
|{kind: 'none'};

export function devicesTabMark(snapshot: StateSnapshot|null): DevicesTabMark {
  const {trusted, connected} = deviceCounts(snapshot);
  if (connected > 0) {
    return {
      kind: 'connected',
      text: String(connected),
      tooltip: `${connected} ${plural(connected, 'device')} connected`
    };
  }
  if (trusted > 0) return {kind: 'paired', text: String(trusted)};
  return {kind: 'none'};
}

export function connectionPillText(state: Pick<InterfaceState, 'connected'|'snapshot'>): string {
  if (!state.connected) return 'CONNECTING';
  return `${platformShortName(state.snapshot?.desktopPlatform)} ONLINE`;
}

export function footerDeviceStatus(
    snapshot: StateSnapshot|null, usbStatus: UsbConnectionStatus|null): string {
  const {trusted, connected} = deviceCounts(snapshot);
  if (connected > 0) return `${connected} ${plural(connected, 'Device')} Connected`;
  if (isUsbConnected(usbStatus)) return 'USB Device Connected';
  if (trusted > 0) return `${trusted} ${plural(trusted, 'Trusted Device')}`;
  return 'Ready to Pair';
}

export interface ObsBadge {
  text: string;
  active: boolean;
  live: boolean;
  tooltip: string;
}

export function obsBadge(obs: ObsState|undefined): ObsBadge {
  const recording = obs?.isRecording === true;
  const streaming = obs?.isStreaming === true;
  const connected = obs?.isConnected === true;
  const scene =
      typeof obs?.currentScene === 'string' && obs.currentScene ? ` (${obs.currentScene})` : '';
  return {
    text: recording ? '● REC' :
        streaming   ? '● LIVE' :
                      'OBS',
    active: connected,
    live: recording || streaming,
    tooltip: connected ? `OBS Studio Connected${scene} - Click for setup guide` :
                         'OBS Studio Disconnected - Click for setup guide',
  };
}

export function isCameraActive(state: Pick<InterfaceState, 'cameraEvent'>): boolean {
  return state.cameraEvent?.active === true;
}

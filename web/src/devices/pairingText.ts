// What the pairing panel and the side column of the Devices screen say, worked out from the
// interface state.
import type {PairingSession, SetupCheck, StartupPreflightStatus, UsbConnectionStatus} from '../records';
import type {InterfaceState} from '../state';

// Rounded up, so a session with 299.2 s left still reads 300s when it opens.
export function secondsLeft(session: Pick<PairingSession, 'expiresAt'>, now: number): number {
  const expires = Date.parse(session.expiresAt);
  if (Number.isNaN(expires)) return 0;
  return Math.max(0, Math.ceil((expires - now) / 1000));
}

export function formatPin(pin: string): string { return `${pin.slice(0, 3)} ${pin.slice(3)}`; }

export function formatSecurityCode(code: string): string {
  return (code.match(/.{1,4}/g) ?? []).join(' ');
}

export function pairingDesktopName(state: Pick<InterfaceState, 'endpoint'|'pairingSession'>):
    string {
  return state.endpoint?.desktopName || state.pairingSession?.desktopName || '';
}

export function nearbyName(state: Pick<InterfaceState, 'endpoint'>): string {
  return state.endpoint?.desktopName || 'This computer';
}

export const NOTICE_TAIL = ' paired successfully. Code remains available for other devices.';

export function firstLanAddress(state: Pick<InterfaceState, 'endpoint'>): string|null {
  return state.endpoint?.lanAddresses?.[0] ?? null;
}

function check(preflight: StartupPreflightStatus|null, id: string): SetupCheck|undefined {
  return preflight?.checks?.find((entry) => entry.id === id);
}

function isReady(preflight: StartupPreflightStatus|null, id: string): boolean {
  return check(preflight, id)?.state === 'ready';
}

export const SETUP_READY_TEXT =
    'USB setup is ready. Keep your phone unlocked with Tessarix open. Show a pairing code, then connect to this computer from the phone.';
export const SETUP_PENDING_TEXT =
    'The regular Setup installer prepares USB, webcam and controller support. For a Store installation or repair, select Finish Windows setup and approve Windows. Controller setup needs internet. Keep your Android phone connected and unlocked.';

export interface UsbSetupPanel {
  ready: boolean;
  text: string;
  offerPairing: boolean;
  usbReady: boolean;
}

// The "USB & webcam setup" panel, or null while it is hidden.
export function usbSetupPanel(
    state: Pick<InterfaceState, 'snapshot'|'preflight'|'pairingSession'>,
    usbConnected: boolean): UsbSetupPanel|null {
  if (state.snapshot?.desktopPlatform !== 'windows' || usbConnected) return null;
  const usbReady = isReady(state.preflight, 'usb');
  const ready = usbReady && isReady(state.preflight, 'webcam');
  return {
    ready,
    text: ready ? SETUP_READY_TEXT : SETUP_PENDING_TEXT,
    offerPairing: usbReady && state.pairingSession === null,
    usbReady,
  };
}

export function usbTransportText(
    status: UsbConnectionStatus|null, usbConnected: boolean,
    preflight: StartupPreflightStatus|null): string {
  if (usbConnected)
    return 'A USB session is active. Test a Deck button; Second Screen also needs screen-sharing setup.';
  if ((status?.iosDevices ?? 0) > 0)
    return 'iPhone detected. Unlock it, tap Trust, and keep Tessarix open.';
  if (isReady(preflight, 'usb'))
    return 'USB setup is ready. Show a pairing code, then connect in Tessarix on your phone or tablet.';
  return 'Connect and unlock your Android device, open Tessarix on it, then select Finish Windows setup. For iPhone, install Apple Devices.';
}

// Support details shown behind a collapsed section while no cable session runs.
export function usbSupportDetails(
    status: UsbConnectionStatus|null, usbConnected: boolean): string[] {
  if (usbConnected || !status) return [];
  const lines: string[] = [];
  if (status.iosLastError) lines.push(`iPhone/iPad: ${status.iosLastError}`);
  if (status.androidLastError) lines.push(`Android: ${status.androidLastError}`);
  return lines;
}

export interface NetworkState {
  available: boolean;
  badge: string;
  address: string|null;
}

export function networkState(state: Pick<InterfaceState, 'connected'|'endpoint'|'preflight'>):
    NetworkState {
  const address = firstLanAddress(state);
  const networkCheck = check(state.preflight, 'network')?.state;
  const available = state.connected && address !== null && networkCheck !== 'needsAction' &&
      networkCheck !== 'unavailable';
  const badge = available ? 'Available' :
      !state.connected    ? 'Waiting' :
      address !== null    ? 'Needs attention' :
                            'No LAN address';
  return {available, badge, address};
}

export function keyboardBadge(state: Pick<InterfaceState, 'accessibility'>): string {
  const status = state.accessibility;
  if (!status?.granted) return 'Needs attention';
  return status.inputBackend === 'virtualHid' ? 'Virtual HID' : 'Ready';
}

export const WINDOWS_CHECK_IDS = ['network', 'usb', 'webcam', 'drivers'] as const;

export function windowsChecks(preflight: StartupPreflightStatus|null): SetupCheck[] {
  return (preflight?.checks ?? [])
      .filter((entry) => (WINDOWS_CHECK_IDS as readonly string[]).includes(entry.id));
}

export function checkBadge(entry: Pick<SetupCheck, 'state'>): string {
  if (entry.state === 'ready') return 'Ready';
  if (entry.state === 'pending') return 'Waiting';
  return 'Needs attention';
}

// The records that the page reads from the desktop commands and the companion server's messages.
// Everything here arrives from outside the page, so every member a screen relies on is optional
// and checked where it is read.

export type DesktopPlatform = 'windows'|'macos'|'linux';

export type ScreenId = 'deck'|'devices'|'computers'|'media'|'status';

export interface Device {
  id: string;
  name: string;
  platform: string;
  pairedAt: string;
  lastSeenAt?: string;
  isConnected?: boolean;
  connectionType?: 'network'|'cable'|'both';
}

export interface MusicState {
  title?: string|null;
  artist?: string|null;
  isPlaying?: boolean;
  isAvailable?: boolean;
  source?: string|null;
  artworkAssetId?: string|null;
}

export interface SystemState {
  cpuPercent?: number|null;
  memoryPercent?: number|null;
  cpuTemperatureCelsius?: number|null;
  networkRxBytesPerSec?: number|null;
  networkTxBytesPerSec?: number|null;
}

export interface ObsState {
  isConnected?: boolean;
  isRecording?: boolean;
  isStreaming?: boolean;
  currentScene?: string|null;
}

// A deck action as the desktop stores it: its kind in `type`, the rest per kind.
export interface DeckAction {
  type: string;
  [key: string]: unknown;
}

export interface DeckButton {
  id: string;
  label: string;
  iconAssetId?: string;
  color: string;
  actions: DeckAction[];
}

export interface DeckPage {
  id: string;
  name: string;
  columns: number;
  buttons: DeckButton[];
}

export interface Profile {
  id: string;
  name: string;
  activePageId: string;
  pages: DeckPage[];
}

export interface StateSnapshot {
  desktopPlatform?: string;
  profiles?: Profile[];
  activeProfileId?: string;
  music?: MusicState;
  lyrics?: unknown;
  system?: SystemState;
  obs?: ObsState;
  devices?: Device[];
  [key: string]: unknown;
}

export interface ServerEndpoint {
  baseUrl: string;
  wsUrl: string;
  desktopName: string;
  authToken: string;
  lanAddresses: string[];
}

export interface SetupCheck {
  id: string;
  label: string;
  detail: string;
  state: 'ready'|'needsAction'|'pending'|'unavailable';
  required: boolean;
}

export interface StartupPreflightStatus {
  developmentMode: boolean;
  platform: DesktopPlatform;
  servicesStarted: boolean;
  canStart: boolean;
  checks: SetupCheck[];
}

export interface UsbConnectionStatus {
  iosBackendAvailable: boolean;
  iosDevices: number;
  iosActiveConnections: number;
  iosLastError: string|null;
  androidActiveConnections: number;
  androidLastError: string|null;
}

export interface PairingSession {
  id: string;
  pin: string;
  desktopId: string;
  desktopName: string;
  pairUrl: string;
  expiresAt: string;
}

export interface PairingNotice {
  name: string;
  platform: string;
}

export interface DisplaySession {
  sessionId: string;
  deviceId: string;
  deviceName: string;
  platform: string;
  state: unknown;
}

// Either the desktop-only "camera.status" message as received, or the record made from the
// initial `camera_status` read; screens read `active` from both.
export type CameraEvent = {
  active?: unknown; [key: string]: unknown
};

export interface AccessibilityStatus {
  supported: boolean;
  granted: boolean;
  requiresInstallation: boolean;
  inputBackend: string;
}

export interface AutostartStatus {
  supported: boolean;
  enabled: boolean;
  requiresInstallation: boolean;
}

export interface UpdateStatus {
  currentVersion: string;
  latestVersion: string;
  minimumSupportedVersion: string;
  channel: string;
  updateAvailable: boolean;
  updateRequired: boolean;
  publishedAt: unknown;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

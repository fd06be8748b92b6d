// The camera records that the desktop's camera commands and its desktop-only "camera.status"
// messages carry, read from outside values. Only what the camera screens show is kept; a member
// of the wrong kind reads as absent, so a record from an older desktop shows as "not reported".
import {isRecord} from '../records';

export interface CameraCaptureMode {
  position: string;
  width: number;
  height: number;
  frameRates: number[];
  lensId?: string;
  lensLabel?: string;
}

export interface CameraCaptureSettings {
  position: string;
  width: number;
  height: number;
  fps: number;
  screenSaver: boolean;
  modes: CameraCaptureMode[];
  lensId?: string;
  stabilizationPolicy?: string;
}

export interface CameraExtensionDiagnostics {
  supported: boolean;
  bundled: boolean;
  available: boolean;
  status: string;
  message: string;
}

export interface CameraStatus {
  sourceActive: boolean;
  sourceDeviceId: string|null;
  sourceSettings: Record<string, CameraCaptureSettings>;
  lastResolution: {width: number; height: number}|null;
  lastError: string|null;
  systemCamera: CameraExtensionDiagnostics|null;
}

function text(value: unknown): string|undefined {
  return typeof value === 'string' ? value : undefined;
}

function number(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function readMode(value: unknown): CameraCaptureMode|null {
  if (!isRecord(value)) return null;
  const rates = Array.isArray(value.frameRates) ? value.frameRates : [];
  const mode: CameraCaptureMode = {
    position: text(value.position) ?? '',
    width: number(value.width),
    height: number(value.height),
    frameRates: rates.filter((rate): rate is number => typeof rate === 'number'),
  };
  const lensId = text(value.lensId);
  if (lensId !== undefined) mode.lensId = lensId;
  const lensLabel = text(value.lensLabel);
  if (lensLabel !== undefined) mode.lensLabel = lensLabel;
  return mode;
}

export function readCaptureSettings(value: unknown): CameraCaptureSettings|null {
  if (!isRecord(value)) return null;
  const modes = Array.isArray(value.modes) ? value.modes : [];
  const settings: CameraCaptureSettings = {
    position: text(value.position) ?? 'back',
    width: number(value.width),
    height: number(value.height),
    fps: number(value.fps),
    screenSaver: value.screenSaver === true,
    modes: modes.map(readMode).filter((mode): mode is CameraCaptureMode => mode !== null),
  };
  const lensId = text(value.lensId);
  if (lensId !== undefined) settings.lensId = lensId;
  const policy = text(value.stabilizationPolicy);
  if (policy !== undefined) settings.stabilizationPolicy = policy;
  return settings;
}

// The desktop writes [width, height]; an object with the two names reads the same.
function readResolution(value: unknown): {width: number; height: number}|null {
  if (Array.isArray(value) && value.length === 2)
    return {width: number(value[0]), height: number(value[1])};
  if (isRecord(value)) return {width: number(value.width), height: number(value.height)};
  return null;
}

function readDiagnostics(value: unknown): CameraExtensionDiagnostics|null {
  if (!isRecord(value)) return null;
  return {
    supported: value.supported === true,
    bundled: value.bundled === true,
    available: value.available === true,
    status: text(value.status) ?? '',
    message: text(value.message) ?? '',
  };
}

export function readCameraStatus(value: unknown): CameraStatus|null {
  if (!isRecord(value)) return null;
  const sourceSettings: Record<string, CameraCaptureSettings> = {};
  if (isRecord(value.sourceSettings)) {
    for (const [deviceId, settings] of Object.entries(value.sourceSettings)) {
      const read = readCaptureSettings(settings);
      if (read) sourceSettings[deviceId] = read;
    }
  }
  return {
    sourceActive: value.sourceActive === true,
    sourceDeviceId: text(value.sourceDeviceId) ?? null,
    sourceSettings,
    lastResolution: readResolution(value.lastResolution),
    lastError: text(value.lastError) ?? null,
    systemCamera: readDiagnostics(value.systemCamera),
  };
}

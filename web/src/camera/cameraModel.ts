// The camera panel's rules without the page: the lens, resolution and frame-rate options that a
// phone's reported modes allow, the choice of a mode, the controls taken from the phone, the
// choice of device, the texts of badge, footer and main button, and the webcam set-up states.
import type {Device} from '../records';
import type {CameraCaptureMode, CameraCaptureSettings, CameraStatus} from './cameraRecords';

export type Position = 'back'|'front';
export type Stabilization = 'responsive'|'maximum';

// What the user has chosen; rebuilt from the phone's reported settings whenever those change.
export interface CameraControls {
  position: Position;
  lensId: string|null;
  resolution: string;
  fps: number;
  darken: boolean;
  stabilization: Stabilization;
}

export const DEFAULT_CONTROLS: CameraControls = {
  position: 'back',
  lensId: null,
  resolution: '720p',
  fps: 30,
  darken: false,
  stabilization: 'responsive',
};

export const DEFAULT_FRAME_RATE = 30;
// The mode a lens falls back to when it lacks the wanted size.
const PREFERRED_MODE = '1280x720';

export interface LensOption {
  id: string;
  position: Position;
  label: string;
  lensId: string|null;
}

export interface ChoiceOption {
  value: string;
  text: string;
}

export const FIXED_LENSES: readonly LensOption[] = [
  {id: 'back', position: 'back', label: 'Rear camera', lensId: null},
  {id: 'front', position: 'front', label: 'Front camera', lensId: null},
];

export const FIXED_RESOLUTIONS: readonly ChoiceOption[] = [
  {value: '480p', text: '640 × 480'},
  {value: '720p', text: '1280 × 720'},
  {value: '1080p', text: '1920 × 1080'},
];

export function asPosition(value: string): Position { return value === 'front' ? 'front' : 'back'; }

function positionLabel(position: Position): string {
  return position === 'front' ? 'Front camera' : 'Rear camera';
}

function hasFrameRates(mode: CameraCaptureMode): boolean { return mode.frameRates.length > 0; }

export function modeValue(mode: Pick<CameraCaptureMode, 'width'|'height'>): string {
  return `${mode.width}x${mode.height}`;
}

export function lensOptions(reported: CameraCaptureSettings|null): LensOption[] {
  const options: LensOption[] = [];
  for (const mode of reported?.modes ?? []) {
    if (!hasFrameRates(mode)) continue;
    const position = asPosition(mode.position);
    const id = mode.lensId ?? mode.position;
    if (options.some((option) => option.id === id)) continue;
    options.push({
      id,
      position,
      label: mode.lensLabel ?? positionLabel(position),
      lensId: mode.lensId ?? null,
    });
  }
  return options.length > 0 ? options : [...FIXED_LENSES];
}

// A lens without an id of its own stands for the first lens the phone lists on that side.
export function modesOfLens(
    reported: CameraCaptureSettings|null, position: Position,
    lensId: string|null): CameraCaptureMode[] {
  const modes = reported?.modes ?? [];
  const lens = lensId ?? modes.find((mode) => mode.position === position)?.lensId ?? null;
  return modes.filter(
      (mode) =>
          mode.position === position && (mode.lensId ?? null) === lens && hasFrameRates(mode));
}

export function resolutionOptions(modes: readonly CameraCaptureMode[]): ChoiceOption[] {
  if (modes.length === 0) return [...FIXED_RESOLUTIONS];
  return modes.map((mode) => ({value: modeValue(mode), text: `${mode.width} × ${mode.height}`}));
}

export function frameRateOptions(
    modes: readonly CameraCaptureMode[], resolution: string): number[] {
  const mode = modes.find((each) => modeValue(each) === resolution);
  return mode ? [...mode.frameRates] : [DEFAULT_FRAME_RATE];
}

// A mode's rates are never empty here: modes without one are no options.
function nearestRate(rates: readonly number[], wanted: number): number {
  let best = rates[0] ?? wanted;
  for (const rate of rates) {
    if (Math.abs(rate - wanted) < Math.abs(best - wanted)) best = rate;
  }
  return best;
}

export function chooseMode(modes: readonly CameraCaptureMode[], resolution: string, fps: number):
    {resolution: string; fps: number} {
  const mode = modes.find((each) => modeValue(each) === resolution) ??
      modes.find((each) => modeValue(each) === PREFERRED_MODE) ?? modes.at(-1);
  if (!mode) return {resolution, fps};
  return {
    resolution: modeValue(mode),
    fps: mode.frameRates.includes(fps) ? fps : nearestRate(mode.frameRates, fps),
  };
}

export function currentModes(
    reported: CameraCaptureSettings|null, controls: CameraControls): CameraCaptureMode[] {
  return modesOfLens(reported, controls.position, controls.lensId);
}

export function chooseLens(
    reported: CameraCaptureSettings|null, controls: CameraControls,
    option: LensOption): CameraControls {
  const moved = {...controls, position: option.position, lensId: option.lensId};
  return {
    ...moved,
    ...chooseMode(currentModes(reported, moved), controls.resolution, controls.fps)
  };
}

export function chooseResolution(
    reported: CameraCaptureSettings|null, controls: CameraControls,
    resolution: string): CameraControls {
  return {...controls, ...chooseMode(currentModes(reported, controls), resolution, controls.fps)};
}

// The lens choice shows the chosen lens, else the first lens of the chosen side, else the side.
export function lensChoiceValue(options: readonly LensOption[], controls: CameraControls): string {
  if (controls.lensId !== null) return controls.lensId;
  return options.find((option) => option.position === controls.position)?.id ?? controls.position;
}

// The key that tells a change of device or of what the phone reported from a repeated read.
export function settingsKey(deviceId: string, reported: CameraCaptureSettings|null): string {
  return deviceId + JSON.stringify(reported ?? null);
}

export function controlsFromReported(reported: CameraCaptureSettings|null): CameraControls {
  if (!reported) return {...DEFAULT_CONTROLS};
  return {
    position: asPosition(reported.position),
    lensId: reported.lensId ?? null,
    resolution: modeValue(reported),
    fps: reported.fps,
    darken: reported.screenSaver,
    stabilization: reported.stabilizationPolicy === 'maximum' ? 'maximum' : 'responsive',
  };
}

export function reportedSettings(
    status: CameraStatus|null, deviceId: string): CameraCaptureSettings|null {
  if (!status || deviceId === '') return null;
  return Object.hasOwn(status.sourceSettings, deviceId) ?
      (status.sourceSettings[deviceId] ?? null) :
      null;
}

export function cameraPhones(devices: readonly Device[]): Device[] {
  return devices.filter((device) => device.platform === 'ios' || device.platform === 'android');
}

// The device that streams is the selection; otherwise a lone connected phone picks itself.
export function chooseDevice(
    status: CameraStatus|null, phones: readonly Device[], selected: string): string {
  if (status?.sourceDeviceId) return status.sourceDeviceId;
  if (selected !== '') return selected;
  const connected = phones.filter((phone) => phone.isConnected === true);
  const [only] = connected;
  return connected.length === 1 && only ? only.id : selected;
}

export function isLive(status: CameraStatus|null, cameraEvent: {active?: unknown}|null): boolean {
  if (status) return status.sourceActive;
  return cameraEvent?.active === true;
}

// ---- Webcam set-up -------------------------------------------------------------------------

export type WebcamAction = 'enable'|'check'|'settings';

export interface WebcamSetupState {
  title: string;
  detail: string;
  action: 'enable'|'check'|null;
  ready: boolean;
}

export const WEBCAM_READY_LINE = 'Select Tessarix Camera in your video app.';
const MISSING_DETAIL = 'Install the complete Tessarix desktop app to enable its virtual webcam.';

export function webcamSetupState(status: CameraStatus|null): WebcamSetupState {
  if (!status) {
    return {
      title: 'Checking webcam',
      detail: 'Checking this computer’s camera setup…',
      action: null,
      ready: false
    };
  }
  const camera = status.systemCamera;
  if (camera?.available === true) {
    return {
      title: 'Webcam enabled',
      detail: 'Choose Tessarix Camera in your video app after starting the camera.',
      action: null,
      ready: true,
    };
  }
  if (camera?.status === 'readyToActivate') {
    return {
      title: 'Set up your webcam',
      detail: 'Enable Tessarix Camera once to make your phone available in video apps.',
      action: 'enable',
      ready: false,
    };
  }
  if (camera?.status === 'notBundled') {
    return {
      title: 'Camera component missing',
      detail: camera.message !== '' ? camera.message : MISSING_DETAIL,
      action: null,
      ready: false,
    };
  }
  return {title: 'Checking webcam', detail: camera?.message ?? '', action: 'check', ready: false};
}

export function webcamActionText(action: 'enable'|'check', busy: boolean): string {
  if (busy) return 'Please wait…';
  return action === 'enable' ? 'Finish Windows setup' : 'Check setup';
}

// ---- Texts of the panel --------------------------------------------------------------------

export interface PanelFacts {
  live: boolean;
  waiting: boolean;
  busy: boolean;
  webcamReady: boolean;
  phones: readonly Device[];
  selected: Device|null;
  lastResolution: {width: number; height: number}|null;
}

export function stateBadge(facts: Pick<PanelFacts, 'live'|'waiting'|'webcamReady'>): string {
  if (facts.live) return 'Live';
  if (facts.waiting) return 'Connecting…';
  if (facts.webcamReady) return 'Standby';
  return 'Setup needed';
}

export function footerText(facts: PanelFacts): string {
  const name = facts.selected?.name || 'your device';
  if (facts.waiting) return `Waiting for ${name}. Allow camera access on the device if asked.`;
  if (facts.live) {
    const size = facts.lastResolution;
    const detail = size ? ` · ${size.width} × ${size.height}` : '';
    return `${facts.selected?.name || 'Your device'} is streaming${
        detail}. Choose Tessarix Camera in your video app.`;
  }
  if (!facts.webcamReady) return 'Finish webcam setup on this computer before starting.';
  if (facts.phones.length === 0) return 'Pair a phone or tablet in Devices to use its camera.';
  if (facts.selected?.isConnected !== true) {
    return 'Select a connected phone or tablet. Keep Tessarix open on that device.';
  }
  return 'Your device will ask for camera access if needed. Keep Tessarix open while streaming.';
}

export type MainAction = 'start'|'stop'|'cancel';

export interface MainButton {
  text: string;
  action: MainAction;
  disabled: boolean;
}

export function mainButton(facts: PanelFacts): MainButton {
  const action: MainAction = facts.live ? 'stop' : facts.waiting ? 'cancel' : 'start';
  const idleBlocked =
      action === 'start' && (!facts.webcamReady || facts.selected?.isConnected !== true);
  const texts: Record<MainAction, string> = {
    start: 'Start camera',
    stop: 'Stop camera',
    cancel: 'Cancel',
  };
  return {
    text: facts.busy ? 'Please wait…' : texts[action],
    action,
    disabled: facts.busy || idleBlocked,
  };
}

export const WAITING_LIMIT_MS = 18_000;
export const PHONE_DID_NOT_START =
    'The device didn’t start its camera. Keep Tessarix open on your phone, allow camera access, and try again.';

export function configureArguments(
    deviceId: string, active: boolean, controls: CameraControls,
    reported: CameraCaptureSettings|null): Record<string, unknown> {
  return {
    deviceId,
    active,
    position: controls.position,
    lensId: controls.lensId,
    resolution: controls.resolution,
    fps: controls.fps,
    screenSaver: controls.darken,
    stabilizationPolicy: reported?.stabilizationPolicy !== undefined ? controls.stabilization :
                                                                       null,
    torch: false,
    zoom: 1,
  };
}

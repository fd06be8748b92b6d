// The camera panel's state and actions without the page: the selection and controls, start,
// stop, cancel and apply through `configure_camera`, the wait for the phone with its time-out,
// and what camera events do. The panel's view reads `view()` after every change.
import type {Invoke} from '../bridge';
import type {CameraEvent, Device} from '../records';
import type {TimerId, Timers} from '../timers';
import type {CameraCaptureSettings, CameraStatus} from './cameraRecords';
import {cameraPhones, chooseDevice, chooseLens, chooseResolution, configureArguments, controlsFromReported, currentModes, DEFAULT_CONTROLS, footerText, frameRateOptions, isLive, lensChoiceValue, lensOptions, mainButton, PHONE_DID_NOT_START, reportedSettings, resolutionOptions, settingsKey, stateBadge, WAITING_LIMIT_MS, webcamSetupState, type CameraControls, type ChoiceOption, type LensOption, type MainButton, type Stabilization} from './cameraModel';
import type {CameraStatusHolder} from './statusHolder';

export interface CameraPanelView {
  badge: string;
  showDot: boolean;
  live: boolean;
  waiting: boolean;
  busy: boolean;
  phones: Device[];
  selectedId: string;
  controls: CameraControls;
  reported: CameraCaptureSettings|null;
  lenses: LensOption[];
  lensValue: string;
  resolutions: ChoiceOption[];
  frameRates: number[];
  footer: string;
  main: MainButton;
  error: string|null;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class CameraPanelModel {
  private selectedId = '';
  private controls: CameraControls = {...DEFAULT_CONTROLS};
  private busy = false;
  private waiting = false;
  private error: string|null = null;
  private lastKey = '';
  private phones: Device[] = [];
  private cameraEvent: CameraEvent|null = null;
  private followed = false;
  private waitTimer: TimerId|null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
      private readonly deps: {invoke: Invoke; timers: Pick<Timers, 'setTimeout'|'clearTimeout'>},
      private readonly holder: CameraStatusHolder) {
    holder.onChange(() => this.statusChanged());
  }

  onChange(listener: () => void): void { this.listeners.add(listener); }

  // The interface state's part: the paired devices and the latest camera event.
  follow(devices: readonly Device[], cameraEvent: CameraEvent|null): void {
    const arrived = this.holder.follow(cameraEvent);
    this.cameraEvent = cameraEvent;
    const phones = cameraPhones(devices);
    const phonesChanged = JSON.stringify(phones) !== JSON.stringify(this.phones);
    this.phones = phones;
    if (arrived && cameraEvent) this.eventArrived(cameraEvent);
    if (phonesChanged || arrived || !this.followed) this.statusChanged();
    this.followed = true;
  }

  dispose(): void {
    this.setWaiting(false);
    this.listeners.clear();
    this.holder.hide();
  }

  private status(): CameraStatus|null { return this.holder.status; }

  private reported(): CameraCaptureSettings|null {
    return reportedSettings(this.status(), this.selectedId);
  }

  view(): CameraPanelView {
    const status = this.status();
    const live = isLive(status, this.cameraEvent);
    const webcamReady = webcamSetupState(status).ready;
    const selected = this.phones.find((phone) => phone.id === this.selectedId) ?? null;
    const reported = this.reported();
    const modes = currentModes(reported, this.controls);
    const lenses = lensOptions(reported);
    const facts = {
      live,
      waiting: this.waiting,
      busy: this.busy,
      webcamReady,
      phones: this.phones,
      selected,
      lastResolution: status?.lastResolution ?? null,
    };
    return {
      badge: stateBadge(facts),
      showDot: live || this.waiting,
      live,
      waiting: this.waiting,
      busy: this.busy,
      phones: this.phones,
      selectedId: this.selectedId,
      controls: this.controls,
      reported,
      lenses,
      lensValue: lensChoiceValue(lenses, this.controls),
      resolutions: resolutionOptions(modes),
      frameRates: frameRateOptions(modes, this.controls.resolution),
      footer: footerText(facts),
      main: mainButton(facts),
      error: this.error || status?.lastError || null,
    };
  }

  // ---- The user's choices ----

  selectDevice(deviceId: string): void {
    this.selectedId = deviceId;
    this.statusChanged();
  }

  selectLens(id: string): void {
    const option = lensOptions(this.reported()).find((each) => each.id === id);
    if (!option) return;
    this.controls = chooseLens(this.reported(), this.controls, option);
    this.changed();
  }

  selectResolution(resolution: string): void {
    this.controls = chooseResolution(this.reported(), this.controls, resolution);
    this.changed();
  }

  selectFrameRate(fps: number): void {
    this.controls = {...this.controls, fps};
    this.changed();
  }

  selectStabilization(stabilization: Stabilization): void {
    this.controls = {...this.controls, stabilization};
    this.changed();
  }

  setDarken(darken: boolean): void {
    this.controls = {...this.controls, darken};
    this.changed();
  }

  // The main button: start when idle, stop when live, and a stop as the cancel of a wait.
  pressMain(): Promise<void> {
    const {main} = this.view();
    return this.request(main.action === 'start', false);
  }

  applySettings(): Promise<void> { return this.request(true, true); }

  async request(active: boolean, apply: boolean): Promise<void> {
    if (this.selectedId === '' || this.busy) return;
    const deviceId = this.selectedId;
    this.busy = true;
    this.error = null;
    this.setWaiting(active && !apply);
    this.changed();
    try {
      const args = configureArguments(deviceId, active, this.controls, this.reported());
      const reply = await this.deps.invoke('configure_camera', args);
      this.holder.take(reply);
      if (this.holder.status?.sourceActive === true || !active) this.setWaiting(false);
    } catch (error) {
      this.setWaiting(false);
      this.error = errorText(error);
    } finally {
      this.busy = false;
      this.changed();
    }
  }

  // ---- What the desktop says ----

  private eventArrived(event: CameraEvent): void {
    this.setWaiting(false);
    if (event.error) {
      this.error = typeof event.message === 'string' && event.message !== '' ? event.message :
                                                                               String(event.error);
    } else if (event.active === true) {
      this.error = null;
    }
  }

  // The rules that follow the status, the device list and the selection.
  private statusChanged(): void {
    const status = this.status();
    this.selectedId = chooseDevice(status, this.phones, this.selectedId);
    if (isLive(status, this.cameraEvent) || status?.lastError) this.setWaiting(false);
    const reported = this.reported();
    const key = settingsKey(this.selectedId, reported);
    if (key !== this.lastKey) {
      this.lastKey = key;
      this.controls = controlsFromReported(reported);
    }
    this.changed();
  }

  private setWaiting(waiting: boolean): void {
    if (waiting === this.waiting) return;
    this.waiting = waiting;
    const {timers} = this.deps;
    if (this.waitTimer !== null) timers.clearTimeout(this.waitTimer);
    this.waitTimer = null;
    if (!waiting) return;
    this.waitTimer = timers.setTimeout(() => {
      this.waitTimer = null;
      if (!this.waiting) return;
      this.waiting = false;
      this.error = PHONE_DID_NOT_START;
      this.changed();
    }, WAITING_LIMIT_MS);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

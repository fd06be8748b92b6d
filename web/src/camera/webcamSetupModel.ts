// The webcam set-up block's actions without the page: enabling the camera component, opening the
// camera privacy settings and checking again, each with the block's busy flag, notice and error,
// and the guide that a failure or the settings opens.
import type {Invoke} from '../bridge';
import {webcamSetupState, type WebcamAction, type WebcamSetupState} from './cameraModel';
import type {CameraStatusHolder} from './statusHolder';

export const SETTINGS_NOTICE =
    'Settings opened. Complete the steps below, then return to Tessarix.';

export interface WebcamSetupView {
  state: WebcamSetupState;
  busy: boolean;
  guideOpen: boolean;
  notice: string|null;
  error: string|null;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class WebcamSetupModel {
  private busy = false;
  private guideOpen: boolean;
  private notice: string|null = null;
  private error: string|null = null;
  private readonly listeners = new Set<() => void>();
  private readonly onBusy: ((busy: boolean) => void)|undefined;

  constructor(
      private readonly invoke: Invoke, private readonly holder: CameraStatusHolder,
      options: {guideOpen: boolean; onBusy?: (busy: boolean) => void}) {
    this.guideOpen = options.guideOpen;
    this.onBusy = options.onBusy;
    holder.onChange(() => this.changed());
  }

  onChange(listener: () => void): void { this.listeners.add(listener); }

  view(): WebcamSetupView {
    return {
      state: webcamSetupState(this.holder.status),
      busy: this.busy,
      guideOpen: this.guideOpen,
      notice: this.notice,
      error: this.error ?? this.holder.error,
    };
  }

  toggleGuide(): void {
    this.guideOpen = !this.guideOpen;
    this.changed();
  }

  async run(action: WebcamAction): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.onBusy?.(true);
    this.notice = null;
    this.error = null;
    this.changed();
    try {
      if (action === 'settings') {
        await this.invoke('open_camera_settings', {});
        this.guideOpen = true;
        this.notice = SETTINGS_NOTICE;
      } else if (action === 'enable') {
        this.guideOpen = true;
        this.changed();
        this.holder.take(await this.invoke('activate_camera_extension', {}));
      } else {
        await this.holder.refresh();
      }
    } catch (error) {
      this.notice = null;
      this.error = errorText(error);
      this.guideOpen = true;
    } finally {
      this.busy = false;
      this.onBusy?.(false);
      this.changed();
    }
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

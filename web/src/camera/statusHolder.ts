// The camera status holder: the desktop's camera status as one place of the interface shows it.
// It reads `camera_status` when first shown, every three seconds and on window focus, and takes
// the diagnostics of each new camera event. Replies of reads that a newer read or an event
// overtook are dropped: the request counter decides.
import type {Invoke} from '../bridge';
import type {CameraEvent} from '../records';
import type {TimerId, Timers} from '../timers';
import {readCameraStatus, type CameraStatus} from './cameraRecords';

export const CAMERA_STATUS_INTERVAL_MS = 3_000;

export interface CameraDeps {
  invoke: Invoke;
  timers: Timers;
  // The window's focus; answers the function that stops listening.
  onWindowFocus: (listener: () => void) => () => void;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class CameraStatusHolder {
  status: CameraStatus|null = null;
  error: string|null = null;
  private counter = 0;
  private shown = false;
  private started = false;
  private lastEvent: CameraEvent|null = null;
  private timer: TimerId|null = null;
  private stopFocus = () => {};
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: CameraDeps) {}

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Called with the interface state's camera event on every update. The first call shows the
  // holder, seeded with that event's diagnostics; later calls take each new event. Answers whether
  // a new event arrived.
  follow(event: CameraEvent|null): boolean {
    if (!this.started) {
      this.started = true;
      this.lastEvent = event;
      this.show(readCameraStatus(event?.diagnostics));
      return false;
    }
    if (event === this.lastEvent || !this.shown) return false;
    this.lastEvent = event;
    if (event === null) return false;
    const diagnostics = readCameraStatus(event.diagnostics);
    if (diagnostics) {
      this.counter += 1;
      this.status = diagnostics;
      this.changed();
    }
    return true;
  }

  // A reply that holds a whole status (a camera start, the webcam set-up) replaces the held one.
  take(reply: unknown): void {
    const status = readCameraStatus(reply);
    if (!status) return;
    this.status = status;
    this.changed();
  }

  async refresh(): Promise<void> {
    this.counter += 1;
    const asked = this.counter;
    const current = () => this.shown && this.counter === asked;
    try {
      const reply = await this.deps.invoke('camera_status', {});
      if (!current()) return;
      this.status = readCameraStatus(reply) ?? this.status;
      this.error = null;
    } catch (error) {
      if (!current()) return;
      this.error = errorText(error);
    }
    this.changed();
  }

  hide(): void {
    if (!this.shown) return;
    this.shown = false;
    this.counter += 1;
    if (this.timer !== null) this.deps.timers.clearInterval(this.timer);
    this.timer = null;
    this.stopFocus();
    this.stopFocus = () => {};
    this.listeners.clear();
  }

  private show(initial: CameraStatus|null): void {
    this.shown = true;
    this.status = initial;
    const {timers, onWindowFocus} = this.deps;
    this.timer = timers.setInterval(() => void this.refresh(), CAMERA_STATUS_INTERVAL_MS);
    this.stopFocus = onWindowFocus(() => void this.refresh());
    void this.refresh();
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

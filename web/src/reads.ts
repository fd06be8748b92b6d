// The reads that the frame owns for the life of the page: preflight (after which the page starts
// the companion services itself once onboarding is done), USB status, accessibility, start at
// login, updates and the one-second clock. Each stops when the frame goes away.
import type {Invoke} from './bridge';
import {detectDesktopPlatform} from './format';
import {INSPECT_FAILED, isOutsideShell, refreshAccessAndEndpoint, START_FAILED} from './preflight/actions';
import {previewStatus, shouldStartServices} from './preflight/onboarding';
import type {AccessibilityStatus, AutostartStatus, StartupPreflightStatus, UpdateStatus, UsbConnectionStatus,} from './records';
import {preflightChange, type InterfaceState, type Store} from './state';
import type {KeyValueStorage} from './storage';
import type {TimerId, Timers} from './timers';
import {AUTOSTART_UNAVAILABLE, CLIPBOARD_UNAVAILABLE} from './settings/settingsActions';
import {shouldShowUpdate} from './update';

export type PageEvent = 'focus'|'visible';

// The window's focus and the page becoming visible again.
export type PageEvents = (event: PageEvent, listener: () => void) => () => void;

export interface ReadsDeps {
  store: Store;
  invoke: Invoke;
  timers: Timers;
  pageEvents: PageEvents;
  storage: KeyValueStorage|null;
  log: (text: string, error: unknown) => void;
}

export const PREFLIGHT_INTERVAL_MS = 30_000;
export const USB_INTERVAL_MS = 2_500;
export const ACCESSIBILITY_PENDING_MS = 2_000;
export const ACCESSIBILITY_SETTLED_MS = 30_000;
export const FIRST_UPDATE_CHECK_MS = 2_500;
export const UPDATE_CHECK_SPREAD_MS = 5_000;
export const UPDATE_INTERVAL_MS = 21_600_000;
export const CLOCK_INTERVAL_MS = 1_000;

// What a failed read reports, and what Windows always answers.
export const ACCESSIBILITY_FALLBACK: AccessibilityStatus = {
  supported: false,
  granted: true,
  requiresInstallation: false,
  inputBackend: 'native',
};

// One tick of the clock: the countdown of an open pairing reads `now`, and a session past its
// expiry is dropped here rather than waiting for the desktop to say so.
export function clockTick(state: InterfaceState, now: number): Partial<InterfaceState> {
  const session = state.pairingSession;
  if (session && Date.parse(session.expiresAt) <= now) return {now, pairingSession: null};
  return {now};
}

export class FrameReads {
  private readonly stops: Array<() => void> = [];
  private disposed = false;
  private preflightRunning = false;
  // Bumped whenever the preflight schedule is set up again; older reads are then dropped.
  private preflightSchedule = 0;
  private preflightTimer: TimerId|null = null;
  private serviceStartInFlight = false;
  private accessibilityTimer: TimerId|null = null;
  private accessibilityRead = 0;
  private usbTimer: TimerId|null = null;
  private clockTimer: TimerId|null = null;

  constructor(private readonly deps: ReadsDeps) {}

  start(): void {
    const {timers, pageEvents, store} = this.deps;
    const every = (callback: () => void, ms: number) => {
      const id = timers.setInterval(callback, ms);
      this.stops.push(() => timers.clearInterval(id));
    };
    const on = (event: PageEvent, listener: () => void) =>
        this.stops.push(pageEvents(event, listener));

    this.schedulePreflight();
    on('focus', () => this.readPreflight());

    this.readAccessibility();
    on('focus', () => this.readAccessibility());
    on('visible', () => this.readAccessibility());

    this.readAutostart();
    on('focus', () => this.readAutostart());
    on('visible', () => this.readAutostart());

    const firstCheck = timers.setTimeout(
        () => this.checkForUpdate(),
        FIRST_UPDATE_CHECK_MS + timers.random() * UPDATE_CHECK_SPREAD_MS,
    );
    this.stops.push(() => timers.clearTimeout(firstCheck));
    every(() => this.checkForUpdate(), UPDATE_INTERVAL_MS);
    on('visible', () => this.checkForUpdate());

    this.restartClock();
    this.stops.push(
        store.subscribe((state, previous) => {
          if (state.pairingSession !== previous.pairingSession) this.restartClock();
          if (state.servicesStarted !== previous.servicesStarted)
            this.servicesChanged(state.servicesStarted);
          if (state.onboardingCompleted !== previous.onboardingCompleted) this.schedulePreflight();
          if (state.preflight !== previous.preflight ||
              state.onboardingCompleted !== previous.onboardingCompleted)
            this.startServicesIfStopped();
        }),
    );
    if (store.get().servicesStarted) this.servicesChanged(true);
  }

  dispose(): void {
    this.disposed = true;
    for (const stop of this.stops.splice(0)) stop();
    const {timers} = this.deps;
    if (this.accessibilityTimer !== null) timers.clearTimeout(this.accessibilityTimer);
    if (this.usbTimer !== null) timers.clearInterval(this.usbTimer);
    if (this.clockTimer !== null) timers.clearInterval(this.clockTimer);
    if (this.preflightTimer !== null) timers.clearInterval(this.preflightTimer);
    this.accessibilityTimer = this.usbTimer = this.clockTimer = this.preflightTimer = null;
  }

  // At start and whenever onboarding changes: an immediate read, then one every 30 seconds.
  private schedulePreflight(): void {
    const {timers} = this.deps;
    if (this.preflightTimer !== null) timers.clearInterval(this.preflightTimer);
    this.preflightSchedule++;
    this.preflightRunning = false;
    this.preflightTimer = timers.setInterval(() => this.readPreflight(), PREFLIGHT_INTERVAL_MS);
    this.readPreflight();
  }

  // A trigger while a read runs is dropped, so a focus during the 30-second read reads once.
  async readPreflight(): Promise<void> {
    if (this.preflightRunning || this.disposed) return;
    this.preflightRunning = true;
    const schedule = this.preflightSchedule;
    const stale = () => this.disposed || schedule !== this.preflightSchedule;
    const {invoke, store, log} = this.deps;
    try {
      const status = await invoke<StartupPreflightStatus>('startup_preflight_status', {});
      if (stale()) return;
      store.update(preflightChange(status));
      await refreshAccessAndEndpoint(invoke, store, stale);
    } catch (error) {
      if (stale()) return;
      log('Failed to inspect startup requirements', error);
      if (isOutsideShell(error)) {
        const platform = detectDesktopPlatform();
        store.update(preflightChange(previewStatus(platform, store.get().onboardingCompleted)));
      } else {
        store.update({setupError: INSPECT_FAILED, preflightManualOpen: true});
      }
    } finally {
      if (schedule === this.preflightSchedule) this.preflightRunning = false;
    }
  }

  // A failed start is tried again after the next read, since every read replaces `preflight`.
  private async startServicesIfStopped(): Promise<void> {
    const {invoke, store, log} = this.deps;
    if (this.disposed || !shouldStartServices(store.get(), this.serviceStartInFlight)) return;
    this.serviceStartInFlight = true;
    try {
      const status = await invoke<StartupPreflightStatus>('start_companion_services', {});
      if (!this.disposed) store.update({...preflightChange(status), setupError: null});
    } catch (error) {
      log('Failed to start Tessarix services', error);
      if (!this.disposed) store.update({setupError: START_FAILED});
    } finally {
      this.serviceStartInFlight = false;
    }
  }

  // At most one timer is pending; a read that is no longer the latest schedules nothing.
  async readAccessibility(): Promise<void> {
    const {invoke, store, timers} = this.deps;
    if (this.accessibilityTimer !== null) timers.clearTimeout(this.accessibilityTimer);
    this.accessibilityTimer = null;
    const read = ++this.accessibilityRead;
    let next = ACCESSIBILITY_SETTLED_MS;
    try {
      const accessibility = await invoke<AccessibilityStatus>('accessibility_status', {});
      if (this.disposed) return;
      store.update({accessibility});
      if (!accessibility.granted) next = ACCESSIBILITY_PENDING_MS;
    } catch {
      if (this.disposed) return;
      store.update({accessibility: ACCESSIBILITY_FALLBACK});
    }
    if (read !== this.accessibilityRead || this.disposed) return;
    this.accessibilityTimer = timers.setTimeout(() => {
      this.accessibilityTimer = null;
      this.readAccessibility();
    }, next);
  }

  private async readAutostart(): Promise<void> {
    const {invoke, store, log} = this.deps;
    try {
      const autostart = await invoke<AutostartStatus>('autostart_status', {});
      if (!this.disposed) store.update({autostart, autostartError: null});
    } catch (error) {
      log('Failed to read autostart setting', error);
      if (!this.disposed) store.update({autostartError: AUTOSTART_UNAVAILABLE});
    }
  }

  // Checks may overlap (a visibility change during a check); each reply replaces the notice.
  private async checkForUpdate(): Promise<void> {
    const {invoke, store, storage, timers} = this.deps;
    try {
      const status = await invoke<UpdateStatus>('check_for_update', {});
      if (this.disposed) return;
      store.update({updateNotice: shouldShowUpdate(status, storage, timers.now()) ? status : null});
    } catch {
      // A failed check shows nothing and keeps the reminder as it was.
    }
  }

  private restartClock(): void {
    const {timers, store} = this.deps;
    if (this.clockTimer !== null) timers.clearInterval(this.clockTimer);
    this.clockTimer = timers.setInterval(
        () => store.update(clockTick(store.get(), timers.now())), CLOCK_INTERVAL_MS);
  }

  private servicesChanged(started: boolean): void {
    const {timers} = this.deps;
    if (this.usbTimer !== null) timers.clearInterval(this.usbTimer);
    this.usbTimer = null;
    if (!started) return;
    this.readUsbStatus();
    this.usbTimer = timers.setInterval(() => this.readUsbStatus(), USB_INTERVAL_MS);
    this.readClipboardSharing();
  }

  private async readUsbStatus(): Promise<void> {
    const {invoke, store} = this.deps;
    try {
      const usbStatus = await invoke<UsbConnectionStatus>('usb_connection_status', {});
      if (!this.disposed && store.get().servicesStarted) store.update({usbStatus});
    } catch {
      // Ignored: the next poll tries again in 2.5 s.
    }
  }

  private async readClipboardSharing(): Promise<void> {
    const {invoke, store} = this.deps;
    try {
      const clipboardSharing = await invoke<boolean>('clipboard_sharing_enabled', {});
      if (!this.disposed) store.update({clipboardSharing});
    } catch {
      // Left unread, so the settings' switch stays disabled.
      if (!this.disposed) store.update({clipboardError: CLIPBOARD_UNAVAILABLE});
    }
  }
}

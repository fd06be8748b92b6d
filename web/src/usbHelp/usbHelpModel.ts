// The USB help dialog without its pictures: what the frame hands it, the dialog's own step, phone
// type and tick, and everything derived from them: which buttons may be pressed, what each
// component row says, and the texts of the two paths.
import {formatPin} from '../devices/pairingText';
import {findCheck, usbSupportReady} from '../preflight/onboarding';
import type {SetupCheck, StartupPreflightStatus} from '../records';
import type {InterfaceState} from '../state';
import type {TimerId, Timers} from '../timers';

export type PhoneType = 'android'|'ios';

// The values the frame hands the dialog; its actions come beside them (usbHelpDialog.ts).
export interface UsbHelpStatus {
  platform: string;
  initialPhone: PhoneType;
  startAtSetup: boolean;
  busy: boolean;
  installing: boolean;
  notice: string|null;
  error: string|null;
  usbReady: boolean;
  checks: SetupCheck[];
  androidConnected: boolean;
  iosConnected: boolean;
  appleUsbReady: boolean;
  pairingBusy: boolean;
  pairingPin: string|null;
}

export const APPLE_USB_READY_DETAIL = 'Apple Devices USB support is ready';

function hasAppleUsb(preflight: StartupPreflightStatus|null): boolean {
  return findCheck(preflight, 'usb')?.detail.includes(APPLE_USB_READY_DETAIL) === true;
}

export function usbHelpStatus(state: InterfaceState): UsbHelpStatus {
  const usb = state.usbStatus;
  const preflight = state.preflight;
  const checks = preflight?.checks ?? [];
  const iosConnected = (usb?.iosActiveConnections ?? 0) > 0;
  return {
    platform: preflight?.platform ?? state.snapshot?.desktopPlatform ?? 'windows',
    initialPhone: (usb?.iosDevices ?? 0) > 0 && (usb?.androidActiveConnections ?? 0) === 0 ?
        'ios' :
        'android',
    startAtSetup: state.usbHelp?.atSetup === true,
    busy: state.setupBusy,
    installing: state.setupRunning,
    notice: state.setupNotice,
    error: state.setupError ?? state.devicesView.pairingError,
    usbReady: preflight ? usbSupportReady(preflight.platform, checks, false) : false,
    checks,
    androidConnected: (usb?.androidActiveConnections ?? 0) > 0,
    iosConnected,
    appleUsbReady: iosConnected || hasAppleUsb(preflight),
    pairingBusy: state.devicesView.pairingBusy,
    pairingPin: state.pairingSession?.pin ?? null,
  };
}

// What the dialog owns; every opening starts afresh.
export interface UsbHelpOwn {
  phone: PhoneType;
  step: number;
  setupDone: boolean;
  tested: boolean;
}

export const LAST_STEP = 3;
export const STEP_NAMES = ['Connect', 'Set up', 'Pair', 'Check'] as const;

export function openingState(status: UsbHelpStatus): UsbHelpOwn {
  return {
    phone: status.initialPhone,
    step: status.startAtSetup ? 1 : 0,
    setupDone: false,
    tested: false
  };
}

export function isConnected(status: UsbHelpStatus, phone: PhoneType): boolean {
  return phone === 'ios' ? status.iosConnected : status.androidConnected;
}

export function mayLeaveSetup(status: UsbHelpStatus, own: UsbHelpOwn): boolean {
  if (status.busy) return false;
  if (own.phone === 'ios') return status.appleUsbReady;
  return own.setupDone || status.usbReady;
}

// A new phone type starts the set-up and the check over.
export function choosePhone(own: UsbHelpOwn, phone: PhoneType): UsbHelpOwn {
  return {...own, phone, setupDone: false, tested: false};
}

// The tick stands only while the phone is connected: losing the cable clears it.
export function followConnection(own: UsbHelpOwn, status: UsbHelpStatus): UsbHelpOwn {
  if (!own.tested || isConnected(status, own.phone)) return own;
  return {...own, tested: false};
}

export interface FooterButton {
  label: string;
  disabled: boolean;
  action: 'back'|'close'|'next'|'done';
}

export function footerButtons(
    status: UsbHelpStatus, own: UsbHelpOwn): {left: FooterButton; right: FooterButton} {
  const left: FooterButton = own.step === 0 ?
      {label: 'Close', disabled: status.busy, action: 'close'} :
      {label: 'Back', disabled: status.busy, action: 'back'};
  if (own.step >= LAST_STEP) {
    return {
      left,
      right: {
        label: 'Done',
        // Closing is refused while busy, so Done waits as the other ways out do.
        disabled: status.busy || !(own.tested && isConnected(status, own.phone)),
        action: 'done',
      },
    };
  }
  const next = STEP_NAMES[own.step + 1]!.toLowerCase();
  const blocked = status.busy || (own.step === 1 && !mayLeaveSetup(status, own));
  return {left, right: {label: `Next: ${next}`, disabled: blocked, action: 'next'}};
}

export type ProgressMark = 'complete'|'current'|'upcoming';

export function progressMarks(step: number): ProgressMark[] {
  return STEP_NAMES.map(
      (_, index) => index < step ? 'complete' :
          index === step         ? 'current' :
                                   'upcoming');
}

export const CHECKING_TEXT =
    'Checking your phone and installed support. Keep your phone connected and unlocked.';
export const INSTALLING_TEXT =
    'Installing USB, webcam and controller support. Windows may briefly disconnect and reconnect your phone while replacing its USB driver. This can take a few minutes. Keep it plugged in and approve Windows if asked.';

export function busyText(installing: boolean): string {
  return installing ? INSTALLING_TEXT : CHECKING_TEXT;
}

export function elapsedText(seconds: number): string { return `Elapsed: ${seconds}s`; }

export interface ComponentRow {
  id: 'usb'|'webcam'|'drivers';
  name: string;
  purpose: string;
  stateText: string;
  ready: boolean;
  // The row's own set-up button, shown only for a component that is known to need it.
  installLabel: string|null;
}

const COMPONENTS = [
  {
    id: 'usb',
    name: 'Android USB driver',
    purpose: 'Connect your Android phone by cable.',
    install: 'Install USB support'
  },
  {
    id: 'webcam',
    name: 'Tessarix Camera',
    purpose: 'Use your phone camera in video apps.',
    install: 'Install webcam'
  },
  {
    id: 'drivers',
    name: 'Controller driver',
    purpose: 'Use Controller mode for games.',
    install: 'Install controller'
  },
] as const;

function componentState(check: SetupCheck|undefined, busy: boolean): string {
  if (check?.state === 'ready') return 'Ready';
  if (busy) return 'Setting up…';
  if (check?.state === 'pending') return 'Connect your phone to check';
  if (check) return 'Needs setup';
  return 'Checking…';
}

export function componentRows(status: UsbHelpStatus): ComponentRow[] {
  return COMPONENTS.map(({id, name, purpose, install}) => {
    const check = status.checks.find((entry) => entry.id === id);
    const needsSetup = check !== undefined && check.state !== 'ready' && check.state !== 'pending';
    return {
      id,
      name,
      purpose,
      stateText: componentState(check, status.busy),
      ready: check?.state === 'ready',
      installLabel: needsSetup ? install : null,
    };
  });
}

const ANDROID_NOTES = [
  'Check the driver list below. Select Install missing drivers to prepare USB, webcam and controller support.',
  'Click Yes when Windows asks for permission. Keep the phone connected and wait for the result here.',
  'Controller setup needs internet. If a restart is needed, Tessarix will tell you; it will not restart the PC for you.',
];
const IPHONE_NOTES = [
  'Install the free Apple Devices app if it is missing. You can open Microsoft Store using the button below.',
  'Open Apple Devices and check that it shows your unlocked iPhone or iPad.',
  'Tap Trust on your phone and enter its passcode if asked. Then reopen Tessarix on this PC.',
];

export function installationNotes(phone: PhoneType): readonly string[] {
  return phone === 'ios' ? IPHONE_NOTES : ANDROID_NOTES;
}

export function appleUsbText(ready: boolean): string {
  return ready ? 'Apple USB support is detected on this PC.' :
                 'Apple USB support has not been detected yet.';
}

export function checkStepTexts(phone: PhoneType): {only: string; connected: string} {
  return phone === 'ios' ?
      {
        only: 'You only need the iPhone or iPad selected in this guide and this computer.',
        connected: 'This computer has an active USB connection to your iPhone or iPad.',
      } :
      {
        only: 'You only need the Android phone or tablet selected in this guide and this computer.',
        connected: 'This computer has an active USB connection to your Android device.',
      };
}

export function pinText(pin: string|null): string|null {
  return pin === null ? null : formatPin(pin);
}

// Whole seconds since `busy` became true, told once a second; back to 0 when it ends.
export class ElapsedClock {
  private since: number|null = null;
  private timer: TimerId|null = null;

  constructor(
      private readonly timers: Timers, private readonly onChange: (seconds: number) => void) {}

  follow(busy: boolean): void {
    if (busy === (this.since !== null)) return;
    if (!busy) {
      this.stop();
      this.onChange(0);
      return;
    }
    this.since = this.timers.now();
    this.timer = this.timers.setInterval(() => this.onChange(this.seconds()), 1_000);
    this.onChange(0);
  }

  seconds(): number {
    if (this.since === null) return 0;
    return Math.max(0, Math.floor((this.timers.now() - this.since) / 1_000));
  }

  stop(): void {
    if (this.timer !== null) this.timers.clearInterval(this.timer);
    this.timer = null;
    this.since = null;
  }
}

// Onboarding and the preflight checks without the DOM: what local storage says about onboarding,
// when the overlay shows, when the page starts the services by itself, and the texts, tags, marks
// and buttons of each check row.
import type {DesktopPlatform, SetupCheck, StartupPreflightStatus} from '../records';
import type {InterfaceState} from '../state';
import type {KeyValueStorage} from '../storage';

export const ONBOARDING_KEY = 'tessarix.onboarding-completed-v1';
export const WINDOWS_PREFLIGHT_KEY = 'tessarix.windows-preflight-complete-v1';
export const SCREEN_CAPTURE_SKIPPED_KEY = 'tessarix.screen-capture-skipped';

const ONBOARDING_KEYS = [ONBOARDING_KEY, WINDOWS_PREFLIGHT_KEY, SCREEN_CAPTURE_SKIPPED_KEY];

// Any of the three keys counts: older pages wrote only one of them. Unreadable storage reads as a
// first run, which at worst shows the overlay once more.
export function onboardingCompletedAtStart(storage: KeyValueStorage|null): boolean {
  return ONBOARDING_KEYS.some((key) => {
    try {
      return storage?.getItem(key) === '1';
    } catch {
      return false;
    }
  });
}

// A failed write still completes onboarding for this page; the next start shows the overlay again.
export function recordOnboarding(storage: KeyValueStorage|null, platform: DesktopPlatform): void {
  const keys = platform === 'windows' ? [ONBOARDING_KEY, WINDOWS_PREFLIGHT_KEY] : [ONBOARDING_KEY];
  for (const key of keys) {
    try {
      storage?.setItem(key, '1');
    } catch {
      // Nothing to do: see above.
    }
  }
}

export function findCheck(status: StartupPreflightStatus|null, id: string): SetupCheck|undefined {
  return status?.checks.find((check) => check.id === id);
}

function isReady(status: StartupPreflightStatus|null, id: string): boolean {
  return findCheck(status, id)?.state === 'ready';
}

// `connections` is required yet waits for the services themselves, so it never blocks them.
export function preflightBlocks(status: StartupPreflightStatus|null): boolean {
  if (!status) return false;
  if (!status.canStart) return true;
  return status.checks.some(
      (check) => check.required && check.id !== 'connections' && check.state !== 'ready');
}

export interface OverlayInputs {
  preflightManualOpen: boolean;
  limitedFeaturesAccepted: boolean;
  onboardingCompleted: boolean;
  preflight: StartupPreflightStatus|null;
}

export function overlayVisible(state: OverlayInputs): boolean {
  if (state.preflightManualOpen) return true;
  if (state.limitedFeaturesAccepted && isReady(state.preflight, 'installation')) return false;
  if (state.onboardingCompleted) return preflightBlocks(state.preflight);
  return true;
}

export function usbSupportReady(
    platform: DesktopPlatform|undefined, checks: SetupCheck[], pendingUsbCounts: boolean): boolean {
  if (platform !== 'windows') return false;
  const state = (id: string) => checks.find((check) => check.id === id)?.state;
  const usb = state('usb');
  const usbPasses = usb === 'ready' || (pendingUsbCounts && usb === 'pending');
  return usbPasses && state('webcam') === 'ready' && state('drivers') === 'ready';
}

// The page starts the services itself only once onboarding is done; before that Continue does.
export function shouldStartServices(state: InterfaceState, startInFlight: boolean): boolean {
  const status = state.preflight;
  if (!status || status.servicesStarted || startInFlight) return false;
  return state.onboardingCompleted && !preflightBlocks(status) && status.canStart;
}

export function checkTag(check: SetupCheck): string {
  if (check.required) return 'Required';
  switch (check.id) {
    case 'screenCapture':
      return 'Second Screen';
    case 'network':
      return 'LAN';
    case 'usb':
      return 'USB';
    default:
      return 'Optional';
  }
}

export type StateMark = 'tick'|'dot'|'warning';

export function checkStateMark(state: SetupCheck['state']): {mark: StateMark; name: string} {
  switch (state) {
    case 'ready':
      return {mark: 'tick', name: 'Ready'};
    case 'pending':
      return {mark: 'dot', name: 'Waiting'};
    case 'unavailable':
      return {mark: 'warning', name: 'Unavailable'};
    case 'needsAction':
      return {mark: 'warning', name: 'Needs attention'};
  }
}

export type CheckAction =|{
  kind: 'button';
  label: string;
  run: 'windowsSecurity'|'refresh'|'appleStore'
}
|{
  kind: 'button';
  label: string;
  run: 'usbHelp';
  atSetup: boolean
}
|{kind: 'notice'};

const RETRY: CheckAction = {
  kind: 'button',
  label: 'Retry checks',
  run: 'refresh'
};
const FINISH_SETUP: CheckAction = {
  kind: 'button',
  label: 'Finish Windows setup',
  run: 'usbHelp',
  atSetup: true
};

// The repair buttons of one row, in their order; `notice` marks where the set-up notice goes.
export function checkActions(check: SetupCheck): CheckAction[] {
  if (check.state === 'ready') return [];
  switch (check.id) {
    case 'network':
      return [
        {kind: 'button', label: 'Open Windows Security', run: 'windowsSecurity'},
        RETRY,
      ];
    case 'usb':
      return [
        FINISH_SETUP,
        {kind: 'notice'},
        ...(check.detail.includes('install Apple Devices') ?
                [{kind: 'button', label: 'Get Apple Devices (Store)', run: 'appleStore'} as const] :
                []),
        {kind: 'button', label: 'USB Setup Guide', run: 'usbHelp', atSetup: false},
        RETRY,
      ];
    case 'webcam':
      return [FINISH_SETUP, {kind: 'notice'}];
    case 'drivers':
      return [
        ...(check.detail.includes('ViGEmBus') ?
                [{kind: 'button', label: 'Set up Controller', run: 'usbHelp', atSetup: true} as
                 const] :
                []),
        {kind: 'button', label: 'Driver Setup Guide', run: 'usbHelp', atSetup: true},
        RETRY,
      ];
    case 'screenCapture':
      return [RETRY];
    default:
      return check.state === 'unavailable' ? [RETRY] : [];
  }
}

export function overlayTitle(status: StartupPreflightStatus|null): string {
  return status?.developmentMode ? 'Prepare Tessarix Development' : 'Prepare Tessarix';
}

export function summaryText(status: StartupPreflightStatus): string {
  if (!isReady(status, 'installation'))
    return 'Install Tessarix first so permissions and setup stay attached to the app.';
  if (!isReady(status, 'input'))
    return 'You can continue with media and deck controls. Keyboard and pointer input needs attention.';
  if (isReady(status, 'network'))
    return 'Core controls and local-network access are ready. Optional USB and feature drivers can be added later.';
  return 'Core controls are ready. Finish now to use Tessarix with available transports, or repair LAN access first.';
}

export function continueButton(status: StartupPreflightStatus, busy: boolean, manualOpen: boolean):
    {label: string; disabled: boolean} {
  const label = busy ? 'Starting...' : manualOpen ? 'Save & Continue' : 'Finish Windows Setup';
  return {label, disabled: busy || !isReady(status, 'installation')};
}

// The status a page outside the desktop window shows instead of a failed read.
export function previewStatus(
    platform: DesktopPlatform, onboardingCompleted: boolean): StartupPreflightStatus {
  return {
    developmentMode: false,
    platform,
    servicesStarted: onboardingCompleted,
    canStart: true,
    checks: [
      {
        id: 'installation',
        label: 'Tessarix Installed',
        detail: 'Running in dev mode',
        state: 'ready',
        required: true,
      },
      {
        id: 'input',
        label: 'Keyboard & Pointer Access',
        detail: 'Web preview: native input access has not been checked.',
        state: 'pending',
        required: false,
      },
      {
        id: 'screenCapture',
        label: 'Screen Recording',
        detail: 'Web preview: native screen capture has not been checked.',
        state: 'pending',
        required: false,
      },
    ],
  };
}

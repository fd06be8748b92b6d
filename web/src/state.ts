// The one interface state that the frame holds for the life of the page and every screen reads.
// Changes go through the store so that components update in place instead of being rebuilt.
import type {DevicesView} from './devices/devicesState';
import {INITIAL_DEVICES_VIEW} from './devices/devicesState';
import {INITIAL_SECOND_SCREEN_VIEW, type SecondScreenView} from './secondScreen/secondScreenModel';
import type {AccessibilityStatus, AutostartStatus, CameraEvent, DisplaySession, PairingNotice, PairingSession, ScreenId, ServerEndpoint, StartupPreflightStatus, StateSnapshot, UpdateStatus, UsbConnectionStatus,} from './records';

export interface UsbHelpOpen {
  atSetup: boolean;
}

export interface InterfaceState {
  currentScreen: ScreenId;
  snapshot: StateSnapshot|null;
  endpoint: ServerEndpoint|null;
  connected: boolean;
  preflight: StartupPreflightStatus|null;
  servicesStarted: boolean;
  usbStatus: UsbConnectionStatus|null;
  pairingSession: PairingSession|null;
  pairingNotice: PairingNotice|null;
  securityCode: string|null;
  displaySessions: DisplaySession[];
  cameraEvent: CameraEvent|null;
  accessibility: AccessibilityStatus|null;
  autostart: AutostartStatus|null;
  clipboardSharing: boolean|null;
  updateNotice: UpdateStatus|null;
  deckError: string|null;
  now: number;
  // What the frame itself shows: the version badge and the open state of its dialogs.
  appVersion: string|null;
  settingsOpen: boolean;
  obsOpen: boolean;
  usbHelp: UsbHelpOpen|null;
  featureSetupOpen: boolean;
  preflightManualOpen: boolean;
  driverGuideOpen: boolean;
  devicesView: DevicesView;
  // The Second Screen panel's start mode, busy marks and errors, and the driver guide's.
  secondScreen: SecondScreenView;
  // Onboarding and the preflight overlay's actions, which share one busy flag.
  onboardingCompleted: boolean;
  limitedFeaturesAccepted: boolean;
  analyticsConsent: boolean;
  setupBusy: boolean;
  setupRunning: boolean;
  setupNotice: string|null;
  setupError: string|null;
  // The settings and the update reminder: each change has its own busy flag and error text.
  autostartBusy: boolean;
  autostartError: string|null;
  clipboardBusy: boolean;
  clipboardError: string|null;
  clipboardConsentOpen: boolean;
  // The settings' analytics switch; it starts from the stored choice, unlike the preflight's box.
  analyticsSwitch: boolean;
  updateBusy: boolean;
  updateError: string|null;
}

export function initialInterfaceState(now: number): InterfaceState {
  return {
    currentScreen: 'deck',
    snapshot: null,
    endpoint: null,
    connected: false,
    preflight: null,
    servicesStarted: false,
    usbStatus: null,
    pairingSession: null,
    pairingNotice: null,
    securityCode: null,
    displaySessions: [],
    cameraEvent: null,
    accessibility: null,
    autostart: null,
    clipboardSharing: null,
    updateNotice: null,
    deckError: null,
    now,
    appVersion: null,
    settingsOpen: false,
    obsOpen: false,
    usbHelp: null,
    featureSetupOpen: false,
    preflightManualOpen: false,
    driverGuideOpen: false,
    devicesView: INITIAL_DEVICES_VIEW,
    secondScreen: INITIAL_SECOND_SCREEN_VIEW,
    onboardingCompleted: false,
    limitedFeaturesAccepted: false,
    analyticsConsent: true,
    setupBusy: false,
    setupRunning: false,
    setupNotice: null,
    setupError: null,
    autostartBusy: false,
    autostartError: null,
    clipboardBusy: false,
    clipboardError: null,
    clipboardConsentOpen: false,
    analyticsSwitch: false,
    updateBusy: false,
    updateError: null,
  };
}

// `servicesStarted` is never set on its own: it follows the preflight it came with.
export function preflightChange(preflight: StartupPreflightStatus|null): Partial<InterfaceState> {
  return {preflight, servicesStarted: preflight?.servicesStarted === true};
}

export type StateListener = (state: InterfaceState, previous: InterfaceState) => void;

export interface Store {
  get(): InterfaceState;
  update(change: Partial<InterfaceState>): void;
  subscribe(listener: StateListener): () => void;
}

export function createStore(initial: InterfaceState): Store {
  let state = initial;
  const listeners = new Set<StateListener>();
  return {
    get: () => state,
    update(change) {
      const previous = state;
      state = {...state, ...change};
      for (const listener of [...listeners]) listener(state, previous);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

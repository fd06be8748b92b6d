// The frame's logic without its pictures: it owns the interface state, runs the desktop session
// while the companion services run, keeps the frame's reads going and reads the version badge.
// The DOM side (ui/frame.ts) renders the state and calls the actions.
import {analyticsConsentAtStart, analyticsEnabled, type AnalyticsParams} from './analytics';
import type {Invoke} from './bridge';
import {PreflightActions} from './preflight/actions';
import {onboardingCompletedAtStart, overlayVisible} from './preflight/onboarding';
import type {DesktopPlatform, ScreenId} from './records';
import {createDeckWiring, type DeckFrameActions, type DeckIconMigration} from './deck/wiring';
import {createDevicesActions, type DevicesActions} from './devices/devicesActions';
import {ObsDialogModel} from './obs/obsDialogModel';
import {FrameReads, type PageEvents} from './reads';
import {SecondScreenActions} from './secondScreen/secondScreenActions';
import {hasSectionSetup, sectionGuideToOpen} from './sectionSetup';
import {SettingsActions} from './settings/settingsActions';
import {DesktopSession, type SocketFactory} from './session';
import {createStore, initialInterfaceState, type InterfaceState, type Store} from './state';
import type {KeyValueStorage} from './storage';
import type {Timers} from './timers';

export interface DesktopDeps {
  invoke: Invoke;
  openSocket: SocketFactory;
  timers: Timers;
  pageEvents: PageEvents;
  storage: KeyValueStorage|null;
  trackEvent: (name: string, params?: AnalyticsParams) => void;
  startPageAnalytics: () => void;
  // Stores the user's analytics choice; switching off empties the queue.
  setAnalyticsEnabled: (enabled: boolean) => void;
  loadVersion: () => Promise<string>;
  log: (text: string, error: unknown) => void;
  devToken: string;
  // The deck's one-time move to rendered icons (the icon renderer's).
  migrateDeckIcons?: DeckIconMigration;
}

// The openers of the frame's own dialogs.
export interface FrameDialogs {
  openUsbHelp(atSetup: boolean): void;
  openFeatureSetup(): void;
  openDriverGuide(): void;
}

export interface DesktopActions extends FrameDialogs {
  selectScreen(screen: ScreenId): void;
  sendMediaCommand(command: 'previous'|'play_pause'|'next'): void;
  sendDesktopMessage(message: Record<string, unknown>): void;
  deck: DeckFrameActions;
  devices: DevicesActions;
  // The settings and OBS dialogs: open flags of the interface state, shown by the frame.
  openSettingsDialog(): void;
  closeSettingsDialog(): void;
  openObsDialog(): void;
  closeObsDialog(): void;
  // The OBS dialog's form, kept for the life of the window.
  obsDialog: ObsDialogModel;
  // The preflight overlay opened by hand, to inspect the checks again.
  openPreflight(): void;
  closeFeatureSetup(): void;
  closeUsbHelp(): void;
  preflight: PreflightActions;
  // The Second Screen panel's and the driver guide's actions.
  secondScreen: SecondScreenActions;
  settings: SettingsActions;
}

export interface DesktopController {
  store: Store;
  actions: DesktopActions;
  start(): void;
  dispose(): void;
}

export function createDesktopController(deps: DesktopDeps): DesktopController {
  const store = createStore({
    ...initialInterfaceState(deps.timers.now()),
    onboardingCompleted: onboardingCompletedAtStart(deps.storage),
    analyticsConsent: analyticsConsentAtStart(deps.storage),
    analyticsSwitch: analyticsEnabled(deps.storage),
  });
  const deck = createDeckWiring({...deps, store});
  // The deck's own saves say which decks of the desktop's patches the screen takes.
  const session =
      new DesktopSession({...deps, store, takesDesktopDeck: deck.saves.takesDesktopDeck});
  const reads = new FrameReads({...deps, store});
  const preflight = new PreflightActions({...deps, store});
  const settings = new SettingsActions({
    ...deps,
    store,
    openPreflight: () => preflight.openManual(),
    refreshChecks: () => preflight.refreshChecks(),
  });
  const secondScreen = new SecondScreenActions({...deps, store});
  const openFeatureSetup = () => store.update({featureSetupOpen: true});
  const dialogs: FrameDialogs = {
    openUsbHelp: (atSetup) => store.update({usbHelp: {atSetup}}),
    openFeatureSetup,
    openDriverGuide: () => secondScreen.openDriverGuide(),
  };
  // Section set-up keys already used in this page session.
  const usedSectionSetups = new Set<string>();
  const claimSectionSetup = (state: InterfaceState) => {
    if (!hasSectionSetup(state.currentScreen)) return;
    if (overlayVisible(state)) return;
    const guide = sectionGuideToOpen(state, usedSectionSetups, deps.storage);
    if (guide === 'usbHelp') dialogs.openUsbHelp(false);
    if (guide === 'featureSetup') openFeatureSetup();
  };
  let disposed = false;
  let unsubscribe = () => {};
  let stopDeck = () => {};
  let stopSecondScreen = () => {};

  const readVersion = (platform: DesktopPlatform|undefined) => {
    if (platform !== 'windows') return;
    deps.loadVersion().then(
        (appVersion) => {
          if (!disposed) store.update({appVersion});
        },
        () => {
            // The badge keeps reading "COMPANION".
        },
    );
  };

  return {
    store,
    actions: {
      ...dialogs,
      openFeatureSetup,
      openSettingsDialog: () => settings.open(),
      closeSettingsDialog: () => settings.close(),
      openObsDialog: () => store.update({obsOpen: true}),
      closeObsDialog: () => store.update({obsOpen: false}),
      obsDialog: new ObsDialogModel(deps),
      closeFeatureSetup: () => store.update({featureSetupOpen: false}),
      closeUsbHelp: () => store.update({usbHelp: null}),
      secondScreen,
      openPreflight: () => preflight.openManual(),
      preflight,
      settings,
      selectScreen: (currentScreen) => store.update({currentScreen}),
      sendMediaCommand: (command) => session.sendMediaCommand(command),
      sendDesktopMessage: (message) => session.sendDesktopMessage(message),
      deck: deck.actions,
      devices: createDevicesActions({...deps, store}),
    },
    start() {
      unsubscribe = store.subscribe((state, previous) => {
        if (state.servicesStarted !== previous.servicesStarted) {
          if (state.servicesStarted)
            void session.start();
          else
            session.end();
        }
        const platform = state.preflight?.platform;
        if (platform !== previous.preflight?.platform) readVersion(platform);
        // After this change has reached every listener: opening a guide is a change of its own.
        queueMicrotask(() => disposed || claimSectionSetup(store.get()));
      });
      reads.start();
      stopDeck = deck.start();
      stopSecondScreen = secondScreen.start();
    },
    dispose() {
      disposed = true;
      unsubscribe();
      stopDeck();
      stopSecondScreen();
      reads.dispose();
      session.end();
    },
  };
}

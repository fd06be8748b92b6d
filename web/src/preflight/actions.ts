// The preflight overlay's actions: repairing the checks, reading them again, and Continue, which
// starts the services and completes onboarding. They share `setupBusy`, so none starts while
// another runs.
import {SHELL_UNAVAILABLE, type Invoke} from '../bridge';
import type {AccessibilityStatus, ServerEndpoint, StartupPreflightStatus} from '../records';
import {preflightChange, type Store} from '../state';
import type {KeyValueStorage} from '../storage';
import {findCheck, recordOnboarding, usbSupportReady} from './onboarding';

export interface PreflightActionsDeps {
  store: Store;
  invoke: Invoke;
  storage: KeyValueStorage|null;
  log: (text: string, error: unknown) => void;
  setAnalyticsEnabled: (enabled: boolean) => void;
}

export const SETUP_RUNNING_NOTICE =
    'Setting up USB, webcam and controller. Approve Windows if asked. The controller driver downloads automatically; keep this window open and your phone connected and unlocked.';
export const SETUP_UNFINISHED =
    'Setup has not finished preparing every component. Check the driver list below. Keep your phone connected and unlocked, then retry the component that still needs setup.';
export const INSPECT_FAILED = 'Tessarix could not inspect this computer\'s permissions.';
export const START_FAILED = 'Tessarix could not start its connection services.';
export const REFRESH_FAILED = 'Tessarix could not refresh the setup checks.';
export const SECURITY_FAILED = 'Tessarix could not open Windows Security.';
export const STORE_FAILED =
    'Microsoft Store could not open. Open Microsoft Store from Start, search for Apple Devices and install it. Then return here and select Check again after installing.';

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Outside the desktop window (a browser preview) every command fails with the bridge's own text.
export function isOutsideShell(error: unknown): boolean {
  return errorText(error) === SHELL_UNAVAILABLE;
}

// After every preflight read: accessibility and endpoint together, each failure ignored.
export async function refreshAccessAndEndpoint(
    invoke: Invoke, store: Store, gone: () => boolean): Promise<void> {
  await Promise.all([
    invoke<AccessibilityStatus>('accessibility_status', {})
        .then((accessibility) => gone() || store.update({accessibility}), () => {}),
    invoke<ServerEndpoint>('server_endpoint', {})
        .then((endpoint) => gone() || store.update({endpoint}), () => {}),
  ]);
}

export class PreflightActions {
  constructor(private readonly deps: PreflightActionsDeps) {}

  openManual(): void { this.deps.store.update({preflightManualOpen: true}); }

  closeManual(): void { this.deps.store.update({preflightManualOpen: false}); }

  // The settings' analytics switch follows the checkbox.
  setAnalyticsConsent(analyticsConsent: boolean): void {
    this.deps.setAnalyticsEnabled(analyticsConsent);
    this.deps.store.update({analyticsConsent, analyticsSwitch: analyticsConsent});
  }

  async runComponentSetup(): Promise<boolean> {
    const {store, invoke} = this.deps;
    if (store.get().setupBusy) return false;
    store.update({
      setupBusy: true,
      setupRunning: true,
      setupError: null,
      setupNotice: SETUP_RUNNING_NOTICE,
    });
    let ready = false;
    try {
      const notice = await invoke<string>('setup_windows_components', {});
      store.update({setupNotice: notice});
      const status = await invoke<StartupPreflightStatus>('startup_preflight_status', {});
      store.update(preflightChange(status));
      ready = usbSupportReady(status.platform, status.checks, true);
      if (!ready) store.update({setupNotice: null, setupError: SETUP_UNFINISHED});
    } catch (error) {
      store.update({setupNotice: null, setupError: errorText(error)});
      ready = false;
    }
    store.update({setupRunning: false, setupBusy: false});
    return ready;
  }

  async refreshChecks(): Promise<void> {
    const {store, invoke, log} = this.deps;
    if (store.get().setupBusy) return;
    store.update({setupBusy: true, setupError: null});
    try {
      const status = await invoke<StartupPreflightStatus>('startup_preflight_status', {});
      store.update(preflightChange(status));
      await refreshAccessAndEndpoint(invoke, store, () => false);
    } catch (error) {
      log('Failed to refresh setup checks', error);
      store.update({setupError: REFRESH_FAILED});
    }
    store.update({setupBusy: false});
  }

  async openWindowsSecurity(): Promise<void> {
    try {
      await this.deps.invoke('open_windows_network_settings', {});
    } catch (error) {
      this.deps.log('Failed to open Windows Security', error);
      this.deps.store.update({setupError: SECURITY_FAILED});
    }
  }

  async openAppleDevicesStore(): Promise<void> {
    this.deps.store.update({setupError: null});
    try {
      await this.deps.invoke('open_apple_devices_store', {});
    } catch (error) {
      this.deps.log('Failed to open Microsoft Store', error);
      this.deps.store.update({setupError: STORE_FAILED});
    }
  }

  async finishOnboarding(): Promise<void> {
    const {store, invoke, log} = this.deps;
    const before = store.get();
    if (before.setupBusy || findCheck(before.preflight, 'installation')?.state !== 'ready') return;
    store.update({setupBusy: true, setupError: null});
    this.setAnalyticsConsent(before.analyticsConsent);
    try {
      const status = await invoke<StartupPreflightStatus>('start_companion_services', {});
      this.completeOnboarding(status);
    } catch (error) {
      const preflight = store.get().preflight;
      if (isOutsideShell(error) && preflight) {
        this.completeOnboarding({...preflight, servicesStarted: true});
      } else {
        log('Failed to start Tessarix services', error);
        store.update({setupError: START_FAILED});
      }
    }
    store.update({setupBusy: false});
  }

  private completeOnboarding(status: StartupPreflightStatus): void {
    recordOnboarding(this.deps.storage, status.platform);
    this.deps.store.update({
      ...preflightChange(status),
      onboardingCompleted: true,
      limitedFeaturesAccepted: true,
      preflightManualOpen: false,
    });
  }
}

// The Devices screen's actions: open and close pairing, and remove a trusted device. Their busy
// flags and errors live in the interface state (devicesView), so a change of screen in the middle
// of a call loses nothing.
import type {AnalyticsParams} from '../analytics';
import type {Invoke} from '../bridge';
import {preflightBlocks} from '../preflight/onboarding';
import type {PairingSession, StartupPreflightStatus} from '../records';
import {preflightChange, type Store} from '../state';
import type {Timers} from '../timers';
import type {DeviceFilter} from './deviceList';
import type {DevicesView} from './devicesState';

export interface DevicesActionsDeps {
  store: Store;
  invoke: Invoke;
  timers: Pick<Timers, 'now'>;
  trackEvent: (name: string, params?: AnalyticsParams) => void;
  log: (text: string, error: unknown) => void;
}

export interface DevicesActions {
  openPairing(): Promise<void>;
  preparePhoneConnection(): Promise<void>;
  closePairing(): Promise<void>;
  removeDevice(deviceId: string): Promise<void>;
  setFilter(filter: DeviceFilter): void;
  setSearch(search: string): void;
  resetFilters(): void;
  confirmRemoval(deviceId: string): void;
  cancelRemoval(): void;
}

export const OPEN_PAIRING_ERROR =
    'Could not open pairing. Check that Tessarix connection services are running, then try again.';
export const CLOSE_PAIRING_ERROR = 'Could not close pairing. Try again.';
export const REMOVE_REFUSED_ERROR =
    'The device could not be removed. Refresh the app and try again.';
export const REMOVE_FAILED_ERROR = 'The desktop service did not accept the removal request.';

export const CHECKS_BLOCK_ERROR =
    'Finish the required checks on Tessarix\'s welcome screen first, then reopen USB help to pair your phone.';
export const PREPARE_FAILED_PREFIX = 'Tessarix could not prepare the phone connection. ';

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function createDevicesActions(deps: DevicesActionsDeps): DevicesActions {
  const {store, invoke, timers, trackEvent, log} = deps;
  const view = () => store.get().devicesView;
  const change = (next: Partial<DevicesView>) => store.update({devicesView: {...view(), ...next}});

  const actions: DevicesActions = {
    async preparePhoneConnection() {
      if (!store.get().servicesStarted) {
        try {
          const status = await invoke<StartupPreflightStatus>('startup_preflight_status', {});
          store.update(preflightChange(status));
          if (preflightBlocks(status)) {
            change({pairingError: CHECKS_BLOCK_ERROR});
            return;
          }
          store.update(preflightChange(
              await invoke<StartupPreflightStatus>('start_companion_services', {})));
        } catch (error) {
          change({pairingError: PREPARE_FAILED_PREFIX + errorText(error)});
          return;
        }
      }
      await actions.openPairing();
    },

    async openPairing() {
      if (view().pairingBusy) return;
      change({pairingBusy: true, pairingError: null});
      store.update({pairingNotice: null});
      try {
        const session = await invoke<PairingSession>('start_pairing', {});
        // `now` moves with the reply, so the countdown starts full rather than a second short.
        store.update({pairingSession: session, now: timers.now()});
        trackEvent('tessarix_pairing_result', {result: 'opened', transport: 'lan_or_usb'});
      } catch (error) {
        trackEvent('tessarix_pairing_result', {result: 'failed', transport: 'lan_or_usb'});
        log('Failed to open pairing', error);
        change({pairingError: OPEN_PAIRING_ERROR});
      } finally {
        change({pairingBusy: false});
      }
    },

    async closePairing() {
      if (view().pairingBusy) return;
      change({pairingBusy: true, pairingError: null});
      try {
        await invoke('cancel_pairing', {});
        store.update({pairingSession: null, pairingNotice: null});
      } catch (error) {
        log('Failed to close pairing', error);
        change({pairingError: CLOSE_PAIRING_ERROR});
      } finally {
        change({pairingBusy: false});
      }
    },

    async removeDevice(deviceId) {
      // A second press while the first runs must not send a second request.
      if (view().removingId !== null) return;
      change({removingId: deviceId, deviceError: null});
      try {
        const removed = await invoke<boolean>('revoke_device', {deviceId});
        if (removed !== true) {
          change({deviceError: REMOVE_REFUSED_ERROR});
          return;
        }
        change({confirmingId: null});
        // The desktop's "state.patch" follows; the list need not wait for it.
        const snapshot = store.get().snapshot;
        if (snapshot && Array.isArray(snapshot.devices)) {
          store.update({
            snapshot: {...snapshot, devices: snapshot.devices.filter((d) => d.id !== deviceId)}
          });
        }
      } catch (error) {
        log('Failed to revoke device', error);
        change({deviceError: REMOVE_FAILED_ERROR});
      } finally {
        change({removingId: null});
      }
    },

    setFilter: (filter) => change({filter}),
    setSearch: (search) => change({search}),
    resetFilters: () => change({filter: 'all', search: ''}),
    confirmRemoval: (deviceId) => change({confirmingId: deviceId, deviceError: null}),
    cancelRemoval: () => change({confirmingId: null}),
  };
  return actions;
}

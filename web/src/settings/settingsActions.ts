// The settings' actions and the update reminder's: start at login, clipboard sharing behind its
// consent, the analytics switch, the ways into the preflight and the OBS set-up, opening and
// snoozing an update. Each setting keeps its own busy flag, so a second click during a change
// does nothing. The dialogs (settingsDialog.ts, clipboardConsent.ts, updateBanner.ts) only call
// these.
import type {AnalyticsParams} from '../analytics';
import type {Invoke} from '../bridge';
import type {AutostartStatus} from '../records';
import type {Store} from '../state';
import type {KeyValueStorage} from '../storage';
import type {Timers} from '../timers';
import {snoozeUpdate} from '../update';

export const AUTOSTART_UNAVAILABLE = 'Unavailable';
export const AUTOSTART_UPDATE_FAILED = 'Could not update';
export const CLIPBOARD_UNAVAILABLE = 'Clipboard setting unavailable';
export const CLIPBOARD_SAVE_FAILED = 'Could not save clipboard setting';
export const UPDATE_OPEN_FAILED = 'Could not open the update destination.';

export interface SettingsActionsDeps {
  store: Store;
  invoke: Invoke;
  storage: KeyValueStorage|null;
  timers: Pick<Timers, 'now'>;
  log: (text: string, error: unknown) => void;
  trackEvent: (name: string, params?: AnalyticsParams) => void;
  setAnalyticsEnabled: (enabled: boolean) => void;
  // The preflight overlay opened by hand, and a fresh read of its checks.
  openPreflight: () => void;
  refreshChecks: () => Promise<void>;
}

export class SettingsActions {
  constructor(private readonly deps: SettingsActionsDeps) {}

  open(): void { this.deps.store.update({settingsOpen: true}); }

  close(): void { this.deps.store.update({settingsOpen: false}); }

  async toggleAutostart(): Promise<void> {
    const {store, invoke, log} = this.deps;
    const {autostart, autostartBusy} = store.get();
    if (!autostart || !autostart.supported || autostartBusy) return;
    store.update({autostartBusy: true, autostartError: null});
    try {
      const next =
          await invoke<AutostartStatus>('set_autostart_enabled', {enabled: !autostart.enabled});
      store.update({autostart: next});
    } catch (error) {
      log('Failed to update autostart setting', error);
      store.update({autostartError: AUTOSTART_UPDATE_FAILED});
    }
    store.update({autostartBusy: false});
  }

  // On: off at once. Off: only through the consent dialog.
  clickClipboardSwitch(): void {
    const {clipboardSharing, clipboardBusy} = this.deps.store.get();
    if (clipboardSharing === null || clipboardBusy) return;
    if (clipboardSharing) {
      void this.setClipboardSharing(false);
      return;
    }
    this.deps.store.update({clipboardConsentOpen: true});
  }

  closeClipboardConsent(): void { this.deps.store.update({clipboardConsentOpen: false}); }

  async setClipboardSharing(enabled: boolean): Promise<void> {
    const {store, invoke} = this.deps;
    const {clipboardSharing, clipboardBusy} = store.get();
    if (clipboardSharing === null || clipboardBusy) return;
    store.update({clipboardBusy: true, clipboardError: null});
    try {
      const shared = await invoke<boolean>('set_clipboard_sharing_enabled', {enabled});
      store.update({clipboardSharing: shared, clipboardConsentOpen: false});
    } catch {
      store.update({clipboardError: CLIPBOARD_SAVE_FAILED});
      // The desktop may have changed the file before failing; show what it holds now.
      let reread: boolean|null = null;
      try {
        reread = await invoke<boolean>('clipboard_sharing_enabled', {});
      } catch {
        reread = null;
      }
      store.update({clipboardSharing: reread});
    }
    store.update({clipboardBusy: false});
  }

  // The preflight's checkbox follows the switch, as the switch follows the checkbox.
  toggleAnalytics(): void {
    const enabled = !this.deps.store.get().analyticsSwitch;
    this.deps.setAnalyticsEnabled(enabled);
    this.deps.store.update({analyticsSwitch: enabled, analyticsConsent: enabled});
  }

  checkStatus(): void {
    this.close();
    this.deps.openPreflight();
    void this.deps.refreshChecks();
  }

  openObs(): void { this.deps.store.update({settingsOpen: false, obsOpen: true}); }

  // The reminder stays after opening: the update is not installed until the user does so.
  async openUpdate(): Promise<void> {
    const {store, invoke, log, trackEvent} = this.deps;
    const {updateNotice, updateBusy} = store.get();
    if (!updateNotice || updateBusy) return;
    store.update({updateBusy: true, updateError: null});
    try {
      await invoke('open_update_destination', {});
      trackEvent('tessarix_update_action', {result: 'opened', source: updateNotice.channel});
    } catch (error) {
      log('Failed to open update destination', error);
      store.update({updateError: UPDATE_OPEN_FAILED});
    }
    store.update({updateBusy: false});
  }

  snooze(): void {
    const {store, storage, timers, trackEvent} = this.deps;
    const notice = store.get().updateNotice;
    if (!notice || notice.updateRequired) return;
    snoozeUpdate(notice, storage, timers.now());
    trackEvent('tessarix_update_action', {result: 'snoozed', source: notice.channel});
    store.update({updateNotice: null});
  }
}

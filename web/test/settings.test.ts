// The settings' actions and the update reminder against a scripted desktop: start at login and
// clipboard sharing with their busy flags and fixed error texts, the consent gate, the analytics
// switch beside the preflight's checkbox, the snooze and the texts of the rows and the reminder.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {PreflightActions} from '../src/preflight/actions';
import {FrameReads} from '../src/reads';
import type {AutostartStatus, UpdateStatus} from '../src/records';
import {SettingsActions} from '../src/settings/settingsActions';
import {autostartLine, autostartSwitchDisabled, networkIdentity, obsButtonLabel, obsRowLine, releaseChannelLabel, updateReminderText} from '../src/settings/settingsText';
import {createStore, initialInterfaceState, type InterfaceState} from '../src/state';
import {shouldShowUpdate, updateSnoozeKey} from '../src/update';
import {EventLog, FakeDesktop, FakeTimers, LOCAL_ENDPOINT, MemoryStorage, fail, offlineAnalytics, settle, type CommandHandler} from './fakes';

const ON: AutostartStatus = {
  supported: true,
  enabled: true,
  requiresInstallation: false
};
const OFF: AutostartStatus = {
  supported: true,
  enabled: false,
  requiresInstallation: false
};

const UPDATE: UpdateStatus = {
  currentVersion: '1.0.0',
  latestVersion: '2.0.0',
  minimumSupportedVersion: '1.0.0',
  channel: 'windowsStandalone',
  updateAvailable: true,
  updateRequired: false,
  publishedAt: '2026-12-01T00:00:00Z',
};

// A command that answers only when the test lets it, to look at the state while it runs.
function held<T>(value: () => T) {
  let release = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  const handler: CommandHandler = async () => {
    await gate;
    return value();
  };
  return {handler, release: () => release()};
}

function harness(
    handlers: Record<string, CommandHandler> = {}, state: Partial<InterfaceState> = {}) {
  const store = createStore({...initialInterfaceState(0), ...state});
  const desktop = new FakeDesktop(handlers);
  const storage = new MemoryStorage();
  const timers = new FakeTimers();
  const events = new EventLog();
  const analytics = offlineAnalytics(storage, {timers});
  const preflight = new PreflightActions({
    store,
    invoke: desktop.invoke,
    storage,
    log: events.log,
    setAnalyticsEnabled: analytics.setAnalyticsEnabled,
  });
  const settings = new SettingsActions({
    store,
    invoke: desktop.invoke,
    storage,
    timers,
    log: events.log,
    trackEvent: events.trackEvent,
    setAnalyticsEnabled: analytics.setAnalyticsEnabled,
    openPreflight: () => preflight.openManual(),
    refreshChecks: () => preflight.refreshChecks(),
  });
  return {store, desktop, storage, timers, events, preflight, settings};
}

describe('start at login', () => {
  test(
      'a click asks for the opposite of the status and shows the reply; a second click waits',
      async () => {
        let enabled = false;
        const change = held(() => ({...OFF, enabled}));
        const h = harness({set_autostart_enabled: change.handler}, {autostart: OFF});
        const running = h.settings.toggleAutostart();
        enabled = true;
        assert.equal(h.store.get().autostartBusy, true);
        assert.equal(autostartSwitchDisabled(h.store.get().autostart, true), true);
        await h.settings.toggleAutostart();
        change.release();
        await running;
        assert.deepEqual(h.desktop.calls, [{name: 'set_autostart_enabled', args: {enabled: true}}]);
        assert.deepEqual(h.store.get().autostart, ON);
        assert.equal(h.store.get().autostartBusy, false);
      });

  test('nothing without a status or when unsupported', async () => {
    for (const autostart of [null, {...OFF, supported: false}]) {
      const h = harness({set_autostart_enabled: () => ON}, {autostart});
      await h.settings.toggleAutostart();
      assert.equal(h.desktop.count('set_autostart_enabled'), 0);
      assert.equal(autostartSwitchDisabled(autostart, false), true);
    }
  });

  test(
      'a failed change says "Could not update", keeps the status and clears on the next try',
      async () => {
        const h = harness(
            {set_autostart_enabled: () => fail('could not update startup setting: x')},
            {autostart: ON});
        await h.settings.toggleAutostart();
        assert.equal(h.store.get().autostartError, 'Could not update');
        assert.deepEqual(h.store.get().autostart, ON);
        assert.equal(h.events.lines[0]?.text, 'Failed to update autostart setting');
        h.desktop.handlers.set_autostart_enabled = () => OFF;
        await h.settings.toggleAutostart();
        assert.equal(h.store.get().autostartError, null);
        assert.deepEqual(h.store.get().autostart, OFF);
      });

  test('a failed read says "Unavailable" until a read succeeds', async () => {
    const store = createStore(initialInterfaceState(0));
    const desktop = new FakeDesktop({
      startup_preflight_status: () => fail('x'),
      accessibility_status: () => fail('x'),
      autostart_status: () => fail('could not read startup setting: x'),
    });
    const focus: Array<() => void> = [];
    const events = new EventLog();
    const reads = new FrameReads({
      store,
      invoke: desktop.invoke,
      timers: new FakeTimers(),
      pageEvents: (event, listener) => {
        if (event === 'focus') focus.push(listener);
        return () => {};
      },
      storage: null,
      log: events.log,
    });
    reads.start();
    await settle();
    assert.equal(store.get().autostartError, 'Unavailable');
    assert.ok(events.lines.some((line) => line.text === 'Failed to read autostart setting'));
    desktop.handlers.autostart_status = () => ON;
    for (const listener of focus) listener();
    await settle();
    assert.equal(store.get().autostartError, null);
    assert.deepEqual(store.get().autostart, ON);
    reads.dispose();
  });
});

describe('clipboard sharing', () => {
  test('on: the switch turns sharing off at once, without the consent dialog', async () => {
    const h =
        harness({set_clipboard_sharing_enabled: ({enabled}) => enabled}, {clipboardSharing: true});
    h.settings.clickClipboardSwitch();
    await settle();
    assert.equal(h.store.get().clipboardConsentOpen, false);
    assert.deepEqual(
        h.desktop.calls, [{name: 'set_clipboard_sharing_enabled', args: {enabled: false}}]);
    assert.equal(h.store.get().clipboardSharing, false);
  });

  test(
      'off: the switch opens the consent; Cancel leaves it off, Enable Sharing turns it on',
      async () => {
        const h = harness(
            {set_clipboard_sharing_enabled: ({enabled}) => enabled}, {clipboardSharing: false});
        h.settings.clickClipboardSwitch();
        assert.equal(h.store.get().clipboardConsentOpen, true);
        h.settings.closeClipboardConsent();
        assert.equal(h.store.get().clipboardConsentOpen, false);
        assert.equal(h.desktop.calls.length, 0);
        assert.equal(h.store.get().clipboardSharing, false);

        h.settings.clickClipboardSwitch();
        await h.settings.setClipboardSharing(true);
        assert.deepEqual(
            h.desktop.calls, [{name: 'set_clipboard_sharing_enabled', args: {enabled: true}}]);
        assert.equal(h.store.get().clipboardSharing, true);
        assert.equal(h.store.get().clipboardConsentOpen, false);
        assert.equal(h.store.get().clipboardBusy, false);
      });

  test('unread, or while a change runs, the switch does nothing', async () => {
    const unread = harness({}, {clipboardSharing: null});
    unread.settings.clickClipboardSwitch();
    await unread.settings.setClipboardSharing(true);
    assert.equal(unread.store.get().clipboardConsentOpen, false);
    assert.equal(unread.desktop.calls.length, 0);

    const change = held(() => false);
    const busy = harness({set_clipboard_sharing_enabled: change.handler}, {clipboardSharing: true});
    const running = busy.settings.setClipboardSharing(false);
    busy.settings.clickClipboardSwitch();
    await busy.settings.setClipboardSharing(false);
    change.release();
    await running;
    assert.equal(busy.desktop.count('set_clipboard_sharing_enabled'), 1);
  });

  test(
      'a failed save says so, keeps the consent open and shows what the desktop holds',
      async () => {
        const cases: Array<[string, CommandHandler, boolean | null]> = [
          ['the read answers', () => false, false],
          ['the read fails too', () => fail('configuration directory unavailable'), null],
        ];
        for (const [name, reread, value] of cases) {
          const h = harness(
              {
                set_clipboard_sharing_enabled: () => fail('configuration directory unavailable'),
                clipboard_sharing_enabled: reread,
              },
              {clipboardSharing: false, clipboardConsentOpen: true});
          await h.settings.setClipboardSharing(true);
          const state = h.store.get();
          assert.equal(state.clipboardError, 'Could not save clipboard setting', name);
          assert.equal(state.clipboardSharing, value, name);
          assert.equal(state.clipboardConsentOpen, true, name);
          assert.equal(state.clipboardBusy, false, name);
        }
      });

  test(
      'a failed first read says "Clipboard setting unavailable" and leaves the value unread',
      async () => {
        const store = createStore(initialInterfaceState(0));
        const desktop = new FakeDesktop({
          startup_preflight_status: () => fail('x'),
          accessibility_status: () => fail('x'),
          autostart_status: () => OFF,
          usb_connection_status: () => fail('x'),
          clipboard_sharing_enabled: () => fail('x'),
        });
        const reads = new FrameReads({
          store,
          invoke: desktop.invoke,
          timers: new FakeTimers(),
          pageEvents: () => () => {},
          storage: null,
          log: () => {},
        });
        reads.start();
        store.update({servicesStarted: true});
        await settle();
        assert.equal(store.get().clipboardError, 'Clipboard setting unavailable');
        assert.equal(store.get().clipboardSharing, null);
        reads.dispose();
      });
});

describe('the analytics switch and the other rows', () => {
  test('the switch and the preflight checkbox follow each other and store the choice', () => {
    const h = harness();
    h.settings.toggleAnalytics();
    assert.equal(h.store.get().analyticsSwitch, true);
    assert.equal(h.store.get().analyticsConsent, true);
    assert.equal(h.storage.values.get('tessarix.analytics.enabled'), 'true');
    h.preflight.setAnalyticsConsent(false);
    assert.equal(h.store.get().analyticsSwitch, false);
    assert.equal(h.storage.values.get('tessarix.analytics.enabled'), 'false');
  });

  test(
      'Check Status closes the settings, opens the preflight by hand and reads it again',
      async () => {
        const h = harness({startup_preflight_status: () => fail('x')}, {settingsOpen: true});
        h.settings.checkStatus();
        await settle();
        assert.equal(h.store.get().settingsOpen, false);
        assert.equal(h.store.get().preflightManualOpen, true);
        assert.equal(h.desktop.count('startup_preflight_status'), 1);
        h.store.update({settingsOpen: true});
        h.settings.openObs();
        assert.equal(h.store.get().settingsOpen, false);
        assert.equal(h.store.get().obsOpen, true);
      });

  test('row texts', () => {
    assert.equal(
        autostartLine(ON),
        'Start Tessarix companion automatically when signing into your computer');
    assert.equal(
        autostartLine(null),
        'Start Tessarix companion automatically when signing into your computer');
    assert.equal(
        autostartLine({...ON, supported: false}),
        'Unavailable in development builds. Launch this build from the project terminal.');
    const obs: Array<[Parameters<typeof obsRowLine>[0], string, string]> = [
      [
        undefined, 'Control recording, streaming, scenes, and audio sources from your deck',
        'Setup / Guide'
      ],
      [
        {isConnected: false, currentScene: 'Scene'},
        'Control recording, streaming, scenes, and audio sources from your deck', 'Setup / Guide'
      ],
      [
        {isConnected: true, currentScene: null}, 'Connected to local OBS WebSocket (Port 4455)',
        'Configure / Guide'
      ],
      [
        {isConnected: true, currentScene: 'Main'},
        'Connected to local OBS WebSocket (Port 4455) · Scene: "Main"', 'Configure / Guide'
      ],
    ];
    for (const [state, line, button] of obs) {
      assert.equal(obsRowLine(state), line);
      assert.equal(obsButtonLabel(state), button);
    }
    assert.deepEqual(
        networkIdentity(LOCAL_ENDPOINT), {name: 'Workshop PC', address: '192.168.1.20'});
    assert.deepEqual(
        networkIdentity({...LOCAL_ENDPOINT, desktopName: '', lanAddresses: []}),
        {name: 'This computer', address: null});
    assert.deepEqual(networkIdentity(null), {name: 'This computer', address: null});
  });
});

describe('the update reminder', () => {
  test('channel labels and the reminder texts', () => {
    assert.equal(releaseChannelLabel('windowsStore'), 'Microsoft Store');
    assert.equal(releaseChannelLabel('windowsStandaloneX86'), 'Windows 32-bit installer');
    assert.equal(releaseChannelLabel('windowsStandalone'), 'Windows installer');
    assert.deepEqual(updateReminderText(UPDATE, false), {
      role: 'status',
      title: 'Tessarix update available',
      sentence: 'Version 2.0.0 is ready through Windows installer.',
      button: 'Update now',
      closable: true,
    });
    assert.deepEqual(
        updateReminderText({...UPDATE, channel: 'windowsStore', updateRequired: true}, false), {
          role: 'alert',
          title: 'Tessarix update required',
          sentence:
              'Version 2.0.0 is ready through Microsoft Store. This installed version is no longer supported.',
          button: 'Open Store',
          closable: false,
        });
    assert.equal(
        updateReminderText({...UPDATE, channel: 'windowsStore'}, true).button, 'Opening...');
  });

  test('Remind me tomorrow hides it for a day for this version only', () => {
    const h = harness({}, {updateNotice: UPDATE});
    const start = h.timers.now();
    h.settings.snooze();
    assert.equal(h.store.get().updateNotice, null);
    assert.equal(
        h.storage.values.get('tessarix.update.snooze.windowsStandalone.2.0.0'),
        String(start + 86_400_000));
    assert.deepEqual(h.events.events, [
      {name: 'tessarix_update_action', params: {result: 'snoozed', source: 'windowsStandalone'}},
    ]);
    assert.equal(shouldShowUpdate(UPDATE, h.storage, start + 86_399_999), false);
    assert.equal(shouldShowUpdate(UPDATE, h.storage, start + 86_400_000), true);
    assert.equal(shouldShowUpdate({...UPDATE, latestVersion: '2.0.1'}, h.storage, start + 1), true);
  });

  test('a required update is never snoozed', () => {
    const required = {...UPDATE, updateRequired: true};
    const h = harness({}, {updateNotice: required});
    h.settings.snooze();
    assert.deepEqual(h.store.get().updateNotice, required);
    assert.equal(h.storage.values.has(updateSnoozeKey(required)), false);
    assert.deepEqual(h.events.events, []);
  });

  test('opening records the channel, stays shown, and a failure has its fixed text', async () => {
    const opening = held(() => null);
    const h = harness({open_update_destination: opening.handler}, {updateNotice: UPDATE});
    const running = h.settings.openUpdate();
    assert.equal(h.store.get().updateBusy, true);
    await h.settings.openUpdate();
    opening.release();
    await running;
    assert.equal(h.desktop.count('open_update_destination'), 1);
    assert.deepEqual(h.store.get().updateNotice, UPDATE);
    assert.deepEqual(h.events.events, [
      {name: 'tessarix_update_action', params: {result: 'opened', source: 'windowsStandalone'}},
    ]);

    h.desktop.handlers.open_update_destination = () => fail('no browser');
    await h.settings.openUpdate();
    assert.equal(h.store.get().updateError, 'Could not open the update destination.');
    assert.equal(h.store.get().updateBusy, false);
    assert.equal(h.events.lines.at(-1)?.text, 'Failed to open update destination');
    assert.equal(h.events.events.length, 1);

    const none = harness({open_update_destination: () => null});
    await none.settings.openUpdate();
    none.settings.snooze();
    assert.equal(none.desktop.calls.length, 0);
  });
});

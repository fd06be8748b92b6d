// The frame's reads: preflight and service start, polls, update reminder, clock, and the controller
// that runs the session while the services run.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {createDesktopController} from '../src/desktop';

import {ACCESSIBILITY_FALLBACK, clockTick, FrameReads, type PageEvent} from '../src/reads';
import type {PairingSession, StartupPreflightStatus, UpdateStatus} from '../src/records';
import {createStore, initialInterfaceState} from '../src/state';
import {shouldShowUpdate, updateSnoozeKey} from '../src/update';
import {EventLog, FakeDesktop, FakeSockets, FakeTimers, LOCAL_ENDPOINT, MemoryStorage, fail, offlineAnalytics, settle} from './fakes';

function preflight(servicesStarted: boolean): StartupPreflightStatus {
  return {developmentMode: false, platform: 'windows', servicesStarted, canStart: true, checks: []};
}

const USB = {
  iosBackendAvailable: true,
  iosDevices: 0,
  iosActiveConnections: 0,
  iosLastError: null,
  androidActiveConnections: 1,
  androidLastError: null,
};

class PageEventsStandIn {
  private listeners: Array<{event: PageEvent; listener: () => void}> = [];
  subscribe = (event: PageEvent, listener: () => void) => {
    const entry = {event, listener};
    this.listeners.push(entry);
    return () => {
      this.listeners = this.listeners.filter((other) => other !== entry);
    };
  };
  fire(event: PageEvent): void {
    for (const entry of this.listeners.filter((other) => other.event === event)) entry.listener();
  }
  count(): number { return this.listeners.length; }
}


// A desktop whose services start on request; every command the frame polls has an answer.
function windowsDesktop(): FakeDesktop {
  let running = false;
  return new FakeDesktop({
    startup_preflight_status: () => preflight(running),
    start_companion_services: () => {
      running = true;
      return preflight(true);
    },
    accessibility_status: () => ACCESSIBILITY_FALLBACK,
    server_endpoint: () => LOCAL_ENDPOINT,
    autostart_status: () => ({supported: true, enabled: false, requiresInstallation: false}),
    check_for_update: () => fail('offline'),
    usb_connection_status: () => USB,
    clipboard_sharing_enabled: () => true,
  });
}

// Onboarding is done unless a test says otherwise: the page then starts the services itself.
function harness(desktop = windowsDesktop(), onboardingCompleted = true) {
  const store = createStore({...initialInterfaceState(0), onboardingCompleted});
  const timers = new FakeTimers();
  const page = new PageEventsStandIn();
  const storage = new MemoryStorage();
  const events = new EventLog();
  const reads = new FrameReads({
    store,
    invoke: desktop.invoke,
    timers,
    pageEvents: page.subscribe,
    storage,
    log: events.log
  });
  return {store, timers, page, storage, events, reads, desktop};
}

describe('preflight reads and the service start', () => {
  test(
      'a read that finds the services stopped starts them once, and the start decides servicesStarted',
      async () => {
        const h = harness();
        h.reads.start();
        await settle();
        assert.equal(h.desktop.count('startup_preflight_status'), 1);
        assert.equal(h.desktop.count('start_companion_services'), 1);
        assert.equal(h.store.get().servicesStarted, true);
        assert.deepEqual(h.store.get().endpoint, LOCAL_ENDPOINT);

        h.page.fire('focus');
        await h.timers.advance(30_000);
        assert.equal(h.desktop.count('startup_preflight_status'), 3);
        assert.equal(h.desktop.count('start_companion_services'), 1);
        h.reads.dispose();
      });

  test('a failed start is tried again after the next read, never twice for one read', async () => {
    const h = harness();
    h.desktop.handlers.start_companion_services = () => fail(
        'Tessarix connection services did not start within five seconds. Retry the setup checks.');
    h.reads.start();
    await settle();
    assert.equal(h.store.get().servicesStarted, false);
    assert.deepEqual(
        h.events.lines.map((line) => line.text), ['Failed to start Tessarix services']);
    h.page.fire('focus');
    await settle();
    assert.equal(h.desktop.count('start_companion_services'), 2);
    h.reads.dispose();
  });

  test('a trigger while a read runs is dropped', async () => {
    const h = harness();
    let release: () => void = () => {};
    h.desktop.handlers.startup_preflight_status = () => new Promise<StartupPreflightStatus>(
        (resolve) => (release = () => resolve(preflight(true))));
    h.reads.start();
    h.page.fire('focus');
    h.page.fire('focus');
    await settle();
    assert.equal(h.desktop.count('startup_preflight_status'), 1);
    release();
    await settle();
    h.page.fire('focus');
    assert.equal(h.desktop.count('startup_preflight_status'), 2);
    h.reads.dispose();
  });

  test(
      'a failed read in the window opens the overlay by hand with its error, and starts nothing',
      async () => {
        const h = harness();
        h.desktop.handlers.startup_preflight_status = () => fail('inspection broke');
        h.reads.start();
        await settle();
        assert.equal(h.store.get().preflight, null);
        assert.equal(
            h.store.get().setupError, 'Tessarix could not inspect this computer\'s permissions.');
        assert.equal(h.store.get().preflightManualOpen, true);
        assert.ok(
            h.events.lines.some((line) => line.text === 'Failed to inspect startup requirements'));
        assert.equal(h.desktop.count('start_companion_services'), 0);
        h.reads.dispose();
      });

  test('outside the desktop window a failed read shows the preview status', async () => {
    for (const onboardingCompleted of [true, false]) {
      const h = harness(windowsDesktop(), onboardingCompleted);
      h.desktop.handlers.startup_preflight_status = () => fail('desktop shell unavailable');
      h.reads.start();
      await settle();
      const status = h.store.get().preflight;
      assert.deepEqual(status?.checks.map((check) => [check.id, check.state, check.required]), [
        ['installation', 'ready', true],
        ['input', 'pending', false],
        ['screenCapture', 'pending', false],
      ]);
      assert.equal(h.store.get().servicesStarted, onboardingCompleted);
      assert.equal(h.store.get().setupError, null);
      assert.equal(h.desktop.count('start_companion_services'), 0);
      h.reads.dispose();
    }
  });

  test(
      'before onboarding no read starts the services; completing it reads again and starts them',
      async () => {
        const h = harness(windowsDesktop(), false);
        h.reads.start();
        h.page.fire('focus');
        await h.timers.advance(30_000);
        assert.equal(h.desktop.count('start_companion_services'), 0);
        const reads = h.desktop.count('startup_preflight_status');
        h.store.update({onboardingCompleted: true});
        await settle();
        assert.equal(h.desktop.count('startup_preflight_status'), reads + 1);
        assert.equal(h.desktop.count('start_companion_services'), 1);
        assert.equal(h.store.get().servicesStarted, true);
        // The schedule was set up again: the next 30-second read is counted from the change.
        await h.timers.advance(29_999);
        assert.equal(h.desktop.count('startup_preflight_status'), reads + 1);
        await h.timers.advance(1);
        assert.equal(h.desktop.count('startup_preflight_status'), reads + 2);
        h.reads.dispose();
      });

  test(
      'a failed automatic start shows its fixed text, and a later successful one clears it',
      async () => {
        const h = harness();
        h.desktop.handlers.start_companion_services = () => fail('timed out');
        h.reads.start();
        await settle();
        assert.equal(h.store.get().setupError, 'Tessarix could not start its connection services.');
        h.desktop.handlers.start_companion_services = () => preflight(true);
        h.page.fire('focus');
        await settle();
        assert.equal(h.store.get().setupError, null);
        assert.equal(h.store.get().servicesStarted, true);
        h.reads.dispose();
      });
});

describe('polls while the services run', () => {
  test(
      'USB status is read at once and every 2.5 s while started, and clipboard sharing once',
      async () => {
        const h = harness();
        h.reads.start();
        await settle();
        assert.equal(h.desktop.count('usb_connection_status'), 1);
        assert.deepEqual(h.store.get().usbStatus, USB);
        assert.equal(h.store.get().clipboardSharing, true);
        await h.timers.advance(5_000);
        assert.equal(h.desktop.count('usb_connection_status'), 3);

        // The page restarts stopped services at once, so the restart must fail for them to stay
        // off.
        h.desktop.handlers.start_companion_services = () => fail('stopped');
        h.store.update({preflight: preflight(false), servicesStarted: false});
        await h.timers.advance(10_000);
        assert.equal(h.desktop.count('usb_connection_status'), 3);
        assert.equal(h.desktop.count('clipboard_sharing_enabled'), 1);
        h.reads.dispose();
      });

  test(
      'accessibility: 2 s while not granted, 30 s once granted or after a failure, one timer at most',
      async () => {
        const h = harness();
        const replies: Array<() => unknown> = [
          () => ({...ACCESSIBILITY_FALLBACK, granted: false}),
          () => ACCESSIBILITY_FALLBACK,
          () => fail('no answer'),
        ];
        let reads = 0;
        h.desktop.handlers.accessibility_status = () =>
            (replies[Math.min(reads++, replies.length - 1)] ?? fail('none'))();
        h.desktop.handlers.startup_preflight_status = () => fail('later');
        h.reads.start();
        await settle();
        const accessibilityWaits = () =>
            h.timers.pendingTimeouts().filter((ms) => ms === 2_000 || ms === 30_000);
        assert.deepEqual(accessibilityWaits(), [2_000]);
        await h.timers.advance(2_000);
        assert.deepEqual(accessibilityWaits(), [30_000]);
        h.page.fire('visible');
        await settle();
        assert.deepEqual(h.store.get().accessibility, ACCESSIBILITY_FALLBACK);
        assert.deepEqual(accessibilityWaits(), [30_000]);
        assert.equal(reads, 3);
        h.reads.dispose();
      });

  test(
      'update checks: first after 2.5 s plus the random spread, then on visibility; the reminder honours the snooze',
      async () => {
        const h = harness();
        const status: UpdateStatus = {
          currentVersion: '1.0.0',
          latestVersion: '2.0.0',
          minimumSupportedVersion: '1.0.0',
          channel: 'windowsStandalone',
          updateAvailable: true,
          updateRequired: false,
          publishedAt: '2026-12-01T00:00:00Z',
        };
        h.desktop.handlers.check_for_update = () => status;
        h.timers.randomValue = 0.5;
        h.reads.start();
        await h.timers.advance(4_999);
        assert.equal(h.desktop.count('check_for_update'), 0);
        await h.timers.advance(1);
        assert.equal(h.desktop.count('check_for_update'), 1);
        assert.deepEqual(h.store.get().updateNotice, status);

        h.storage.setItem(updateSnoozeKey(status), String(h.timers.now() + 1_000));
        h.page.fire('visible');
        await settle();
        assert.equal(h.store.get().updateNotice, null);
        h.reads.dispose();
      });

  test('dispose stops every timer and listener', async () => {
    const h = harness();
    h.reads.start();
    await settle();
    h.reads.dispose();
    assert.equal(h.timers.pendingCount(), 0);
    assert.equal(h.page.count(), 0);
  });
});

describe('shouldShowUpdate', () => {
  const base: UpdateStatus = {
    currentVersion: '1.0.0',
    latestVersion: '2.0.0',
    minimumSupportedVersion: '1.0.0',
    channel: 'windowsStore',
    updateAvailable: true,
    updateRequired: false,
    publishedAt: null,
  };
  const now = 1_000_000;
  const cases: Array<[string, Partial<UpdateStatus>, string | null, boolean]> = [
    ['no update', {updateAvailable: false}, null, false],
    ['no snooze stored', {}, null, true],
    ['snoozed until later', {}, String(now + 1), false],
    ['snooze over', {}, String(now), true],
    ['snooze not a number', {}, 'soon', true],
    ['required ignores the snooze', {updateRequired: true}, String(now + 1), true],
  ];
  for (const [name, change, snooze, shown] of cases) {
    test(name, () => {
      const status = {...base, ...change};
      const storage = new MemoryStorage();
      if (snooze !== null) storage.setItem('tessarix.update.snooze.windowsStore.2.0.0', snooze);
      assert.equal(shouldShowUpdate(status, storage, now), shown);
    });
  }
});

describe('the clock', () => {
  const session = (expiresAt: string): PairingSession => ({
    id: 'p',
    pin: '123456',
    desktopId: 'd',
    desktopName: 'PC',
    pairUrl: 'tessarix://pair',
    expiresAt,
  });
  const now = Date.parse('2026-12-16T12:00:00.000Z');

  test('drops a pairing session once its expiry is not later than now', () => {
    const state = initialInterfaceState(0);
    assert.deepEqual(
        clockTick({...state, pairingSession: session('2026-12-16T12:00:00.000Z')}, now), {
          now,
          pairingSession: null,
        });
    assert.deepEqual(
        clockTick({...state, pairingSession: session('2026-12-16T12:00:01.000Z')}, now), {now});
    assert.deepEqual(clockTick(state, now), {now});
  });

  test('ticks every second and restarts when the pairing session changes', async () => {
    const h = harness();
    h.desktop.handlers.startup_preflight_status = () => fail('later');
    h.reads.start();
    await h.timers.advance(1_000);
    assert.equal(h.store.get().now, h.timers.now());
    h.store.update({pairingSession: session(new Date(h.timers.now() + 1_500).toISOString())});
    await h.timers.advance(1_000);
    assert.notEqual(h.store.get().pairingSession, null);
    await h.timers.advance(1_000);
    assert.equal(h.store.get().pairingSession, null);
    h.reads.dispose();
  });
});

describe('desktop controller', () => {
  test(
      'starts the session with the services and reads the version only for a Windows preflight',
      async () => {
        const desktop = windowsDesktop();
        Object.assign(desktop.handlers, {
          pairing_security_code: () => 'ABCD1234EF56',
          pairing_status: () => null,
          second_screen_status: () => [],
          camera_status: () => ({sourceActive: false}),
        });
        const timers = new FakeTimers();
        const sockets = new FakeSockets();
        const page = new PageEventsStandIn();
        const events = new EventLog();
        const onboarded = new MemoryStorage();
        onboarded.values.set('tessarix.onboarding-completed-v1', '1');
        let versionReads = 0;
        const controller = createDesktopController({
          invoke: desktop.invoke,
          openSocket: sockets.open,
          timers,
          pageEvents: page.subscribe,
          storage: onboarded,
          trackEvent: events.trackEvent,
          startPageAnalytics: () => {},
          setAnalyticsEnabled: offlineAnalytics(onboarded).setAnalyticsEnabled,
          loadVersion: async () => {
            versionReads++;
            return '1.4.2';
          },
          log: events.log,
          devToken: 'dev',
        });
        controller.start();
        await settle();
        assert.equal(controller.store.get().appVersion, '1.4.2');
        assert.equal(versionReads, 1);
        assert.equal(sockets.opened.length, 1);
        sockets.last().open();
        assert.equal(controller.store.get().connected, true);

        // The services stop: the session ends, and a later start connects again.
        controller.store.update(
            {preflight: {...preflight(false), platform: 'linux'}, servicesStarted: false});
        assert.equal(sockets.last().closed, true);
        assert.equal(versionReads, 1);
        controller.dispose();
        assert.equal(timers.pendingCount(), 0);
      });
});
